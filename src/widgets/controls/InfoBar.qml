import QtQuick
import Vistaro.Controls

// The info bar: channel number and name with its favourite star, then the
// current and the next programme. The three lines keep the text sizes
// 30 : 26 : 20 and are scaled together to fill the bar's height.
Rectangle {
    id: bar

    required property ControlState controlState
    readonly property NumberEntry entry: controlState.numberEntry
    readonly property ChannelNavigation navigation: controlState.navigation
    readonly property ProgramLines programs: controlState.programs
    readonly property FavouriteMarks favourites: controlState.favourites

    color: Qt.rgba(0, 0, 0, 0.8)
    clip: true

    Column {
        id: lines
        x: 10 * scale
        y: (bar.height - height * scale) / 2
        transformOrigin: Item.TopLeft
        scale: bar.height / (implicitHeight + 8)

        Row {
            spacing: 10
            Text {
                textFormat: Text.PlainText
                id: numberText
                objectName: "channelNumber"
                text: bar.entry.enteringNumbers ? bar.entry.inputNumber : bar.navigation.currentNumber
                color: bar.entry.enteringNumbers ? "#81d4fa" : "white"
                font.bold: true
                font.pixelSize: 30
            }
            Text {
                textFormat: Text.PlainText
                objectName: "channelName"
                anchors.baseline: numberText.baseline
                // A long name is cut short so that the star beside it stays in the bar.
                width: Math.min(implicitWidth, Math.max(0, bar.width / lines.scale - numberText.width
                                                           - favouriteButton.width - 4 * 10))
                elide: Text.ElideRight
                text: bar.entry.enteringNumbers ? "" : bar.navigation.currentName
                color: "white"
                font.pixelSize: 26
            }
            // Filled for a favourite; a click marks or unmarks the channel.
            OverlayButton {
                id: favouriteButton
                objectName: "favouriteButton"
                readonly property bool marked: bar.favourites.current
                anchors.verticalCenter: numberText.verticalCenter
                visible: !bar.entry.enteringNumbers && bar.navigation.currentName !== ""
                iconSource: marked ? "icons/star.svg" : "icons/star_outline.svg"
                iconSize: 26
                accessibleName: marked ? "Aus den Favoriten entfernen" : "Zu den Favoriten hinzufügen"
                onClicked: bar.controlState.toggleFavourite()
                // Like the other controls, it keeps the overlay shown while the pointer rests on it.
                onHoveredChanged: hovered ? bar.controlState.groupEntered() : bar.controlState.groupLeft()
            }
        }
        ProgramLine {
            objectName: "currentProgram"
            time: bar.programs.currentTime
            title: bar.programs.currentText
        }
        ProgramLine {
            objectName: "nextProgram"
            time: bar.programs.nextTime
            title: bar.programs.nextText
        }
    }

    FontMetrics {
        id: digitMetrics
        font.pixelSize: 20
    }

    component ProgramLine: Row {
        required property string time
        required property string title
        readonly property string text: time === "" ? title : time + " " + title
        spacing: time === "" ? 0 : 10
        height: 26
        // Every character in a cell of one digit's width, so the digits of
        // all start times line up whatever the font.
        Row {
            id: timeCells
            visible: parent.time !== ""
            readonly property string time: parent.time
            Repeater {
                model: timeCells.time.length
                Text {
                    textFormat: Text.PlainText
                    required property int index
                    width: digitMetrics.advanceWidth("0")
                    horizontalAlignment: Text.AlignHCenter
                    text: timeCells.time.charAt(index)
                    color: "#ffb74d"
                    font: digitMetrics.font
                }
            }
        }
        Text {
            textFormat: Text.PlainText
            text: parent.title
            color: "white"
            font.pixelSize: 20
        }
    }
}
