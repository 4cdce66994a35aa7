import QtQuick
import QtQuick.Controls
import Vistaro.Data
import Vistaro.Settings

// The diagnosis page: what support needs to know, and three buttons. It has
// no control that closes it; the demo mode returns its page stack to the
// first page.
Rectangle {
    id: page

    required property PreferenceStore preferences
    required property ChannelList channels
    // The client's address, or null when it is not known.
    required property var clientAddress

    color: "black"

    DiagnosisState {
        id: diagnosisState
        preferences: page.preferences
        channels: page.channels
        clientAddress: page.clientAddress
    }

    // The stack that holds this page, when it is on one.
    function returnToFirstPage() {
        if (page.StackView.view)
            page.StackView.view.pop(null)
    }

    Flickable {
        anchors { fill: parent; margins: 40 }
        contentHeight: lines.height
        clip: true

        Column {
            id: lines
            width: parent.width
            spacing: 20

            Repeater {
                model: diagnosisState.rows

                Item {
                    id: line
                    required property var modelData

                    width: lines.width
                    height: Math.max(nameText.height, valueText.height)

                    Text {
                        textFormat: Text.PlainText
                        id: nameText
                        width: line.width / 5
                        text: line.modelData.name
                        color: "white"
                        font.pixelSize: 16
                        wrapMode: Text.Wrap
                    }
                    Text {
                        textFormat: Text.PlainText
                        id: valueText
                        objectName: "value_" + line.modelData.name
                        x: line.width / 5
                        width: line.width * 4 / 5
                        // No client address known yet.
                        text: line.modelData.value ?? "unbekannt"
                        color: "white"
                        font.pixelSize: 16
                        wrapMode: Text.Wrap
                    }
                }
            }

            PageButton {
                id: copyButton
                objectName: "copyButton"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 300
                height: 30
                text: "In die Zwischenablage kopieren"
                background: Rectangle { color: copyButton.down ? "#1976d2" : "#2196f3"; radius: 2 }
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: copyButton.text
                    color: "white"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: diagnosisState.copyToClipboard()
            }

            PageButton {
                id: deleteButton
                objectName: "deleteButton"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 300
                height: 30
                text: "Lokale Daten löschen"
                background: Rectangle { color: deleteButton.down ? "#1976d2" : "#2196f3"; radius: 2 }
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: deleteButton.text
                    color: "white"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: diagnosisState.deleteLocalData()
            }

            PageButton {
                id: demoButton
                objectName: "demoButton"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 300
                height: 30
                text: "Demo-Modus aktivieren"
                background: Rectangle {
                    color: Qt.rgba(0, 0, 0, 0.6)
                    border { color: "#2196f3"; width: 2 }
                    radius: 2
                }
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: demoButton.text
                    color: "#2196f3"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: {
                    diagnosisState.activateDemoMode()
                    page.returnToFirstPage()
                }
            }
        }
    }

    // A button of the page: Space, Enter and Return press it once it has the
    // keyboard, and a frame shows that it has.
    component PageButton: Button {
        id: pageButton
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: clicked()
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        FocusFrame { shown: pageButton.visualFocus }
    }

    Notice {
        objectName: "notice"
        text: diagnosisState.notice
    }

    Component.onCompleted: diagnosisState.computeRows()
}
