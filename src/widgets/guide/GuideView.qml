import QtQuick
import QtQuick.Controls
import Vistaro.Data
import Vistaro.Guide

// The programme guide over the playback: channels as rows, time as columns,
// the current time as a line, the playing channel's row marked, the focused
// programme in a panel below. Only the rows in view exist, and each shows
// only the programmes of the time in view. Enter (or a double click) asks
// for the focused row's channel; Escape closes. Tab switches between all
// channels and the favourites. Typing finds a channel by its name: the rows
// are then those of the shown set whose names contain the typed text
// (Escape clears it first).
Rectangle {
    id: view

    required property ChannelList channels
    // The playing channel's number (1-based; 0: none).
    required property int playingNumber
    // Where the favourites are stored; without it the favourites are empty.
    property PreferenceStore preferences: null
    // Opened with Ctrl+F: G types like any letter, even as the first.
    property alias searchActive: search.active
    signal channelChosen(int number)
    signal closeRequested()

    readonly property alias guideState: guideState
    readonly property int rowHeight: 44
    readonly property int nameWidth: 220
    readonly property int pageRows: Math.max(1, Math.floor(rows.height / rowHeight))

    color: Qt.rgba(0, 0, 0, 0.92)
    focus: true
    Accessible.role: Accessible.Pane
    Accessible.name: "Programmübersicht"
    Accessible.description: shownChannels.favouritesOnly ? "Favoriten" : "Alle Sender"

    // The rows: all channels, or the favourites alone.
    GuideShownChannels {
        id: shownChannels
        source: view.channels
        preferences: view.preferences
    }

    // The search: its text, and the rows whose names contain it.
    GuideSearchText {
        id: search
        onTextChanged: view.filterRows()
    }
    GuideSearchChannels {
        id: searchChannels
        source: shownChannels
    }

    GuideState {
        id: guideState
        channels: searchChannels
    }

    // The current-time line moves while the guide is open.
    Timer {
        interval: 30000
        repeat: true
        running: true
        onTriggered: guideState.setNow(new Date())
    }

    function choose() {
        const number = searchChannels.numberAt(guideState.focusedRow)
        if (number > 0)
            view.channelChosen(number)
    }

    // Tab and the tabs: the favourites alone or all channels again, the
    // focus kept on its channel when that is shown, else on the playing
    // channel, else on the first row. The search filters within the set.
    function showFavourites(only) {
        if (shownChannels.favouritesOnly === only)
            return
        const focusedNumber = searchChannels.numberAt(guideState.focusedRow)
        shownChannels.favouritesOnly = only
        let row = searchChannels.rowOfNumber(focusedNumber)
        if (row < 0)
            row = searchChannels.rowOfNumber(view.playingNumber)
        guideState.focusRow(Math.max(0, row))
        rows.positionViewAtIndex(guideState.focusedRow, ListView.Contain)
    }

    // The focus stays on its channel when that is still shown, else it goes
    // to the first row; the time stays.
    function filterRows() {
        const focusedNumber = searchChannels.numberAt(guideState.focusedRow)
        searchChannels.typed = search.text
        guideState.focusRow(Math.max(0, searchChannels.rowOfNumber(focusedNumber)))
        // New rows put the list back at its top; a focused row that kept its
        // place does not move the list by itself.
        rows.positionViewAtIndex(guideState.focusedRow, ListView.Contain)
    }

    // Letters, digits, Backspace, Escape and Ctrl+F are the search's.
    function searchKey(event) {
        switch (search.press(event.key, event.text, event.modifiers)) {
        case GuideSearchText.Close: view.closeRequested(); return true
        case GuideSearchText.Handled: return true
        default: return false
        }
    }

    Keys.onPressed: (event) => {
        if (view.searchKey(event)) {
            event.accepted = true
            return
        }
        switch (event.key) {
        case Qt.Key_Left: guideState.moveLeft(); break
        case Qt.Key_Right: guideState.moveRight(); break
        case Qt.Key_Up: guideState.moveUp(); break
        case Qt.Key_Down: guideState.moveDown(); break
        case Qt.Key_PageUp: guideState.pageUp(view.pageRows); break
        case Qt.Key_PageDown: guideState.pageDown(view.pageRows); break
        case Qt.Key_Return:
        case Qt.Key_Enter: view.choose(); break
        case Qt.Key_Tab:
        case Qt.Key_Backtab: view.showFavourites(!shownChannels.favouritesOnly); break
        default: return
        }
        event.accepted = true
    }

    // Which rows are shown, above the channel names; a click shows the other.
    Row {
        objectName: "guideTabs"
        anchors { left: parent.left; top: parent.top; leftMargin: 10; topMargin: 20 }
        height: 30
        spacing: 16
        GuideTab { objectName: "allChannelsTab"; caption: "Alle Sender"; favourites: false }
        GuideTab { objectName: "favouritesTab"; caption: "Favoriten"; favourites: true }
    }

    component GuideTab: Text {
        required property string caption
        required property bool favourites
        readonly property bool selected: shownChannels.favouritesOnly === favourites
        textFormat: Text.PlainText
        renderType: Text.NativeRendering
        text: caption
        color: selected ? "white" : "#90a4ae"
        font { pixelSize: 17; bold: selected; underline: selected }
        Accessible.role: Accessible.PageTab
        Accessible.name: caption
        Accessible.selected: selected
        Accessible.onPressAction: view.showFavourites(favourites)
        TapHandler { onTapped: view.showFavourites(parent.favourites) }
    }

    // The typed text, above the programmes; a hint while there is none.
    // The top left corner, above the channel names, stays free.
    Rectangle {
        id: searchField
        objectName: "guideSearch"
        anchors { left: parent.left; top: parent.top; leftMargin: view.nameWidth; topMargin: 12 }
        width: Math.min(520, parent.width - view.nameWidth - 10)
        height: 36
        radius: 4
        color: "#263238"
        border { color: search.active ? "white" : "#546e7a"; width: search.active ? 2 : 1 }

        Text {
            id: typedText
            objectName: "guideSearchText"
            anchors { left: parent.left; right: matchCount.left; leftMargin: 10; rightMargin: 10; verticalCenter: parent.verticalCenter }
            // What was typed is shown as typed: markup is not interpreted.
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            elide: Text.ElideLeft
            text: search.text
            color: "white"
            font.pixelSize: 18
            Accessible.role: Accessible.EditableText
            Accessible.name: "Sender suchen"
            Accessible.description: search.text === "" ? searchHint.text : matchCount.text
        }
        Text {
            id: searchHint
            objectName: "guideSearchHint"
            anchors { left: typedText.left; verticalCenter: parent.verticalCenter }
            visible: search.text === ""
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            text: "Tippen, um Sender zu suchen"
            color: "#90a4ae"
            font { pixelSize: 18; italic: true }
            Accessible.ignored: true
        }
        // Where the next letter goes; still, so that an open guide draws nothing by itself.
        Rectangle {
            visible: search.active || search.text !== ""
            x: typedText.x + Math.min(typedText.contentWidth, typedText.width) + 1
            anchors.verticalCenter: parent.verticalCenter
            width: 2
            height: 22
            color: "white"
        }
        Text {
            id: matchCount
            objectName: "guideSearchCount"
            anchors { right: parent.right; rightMargin: 10; verticalCenter: parent.verticalCenter }
            visible: search.text !== ""
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            text: rows.count + " Sender"
            color: "#ffb74d"
            font.pixelSize: 16
            Accessible.ignored: true
        }
    }

    // Time slots above the programmes.
    Item {
        id: timeBar
        anchors { left: parent.left; right: parent.right; top: searchField.bottom; leftMargin: view.nameWidth; topMargin: 8 }
        height: 30
        Repeater {
            model: guideState.timeSlots
            Text {
                required property var modelData
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                x: modelData.offset * timeBar.width + 6
                text: modelData.label
                color: "#ffb74d"
                font.pixelSize: 18
            }
        }
    }

    ListView {
        id: rows
        objectName: "guideRows"
        anchors { left: parent.left; right: parent.right; top: timeBar.bottom; bottom: details.top; bottomMargin: 8 }
        clip: true
        model: searchChannels
        currentIndex: guideState.focusedRow
        highlightFollowsCurrentItem: false
        boundsBehavior: Flickable.StopAtBounds
        // A page down brings a screen of rows at once: they are the rows
        // that left the view, shown for other channels.
        reuseItems: true
        // Only the rows in view exist: rows made ahead of the view were
        // updated with every move of the window, and were made while the
        // list scrolled, in frames of their own.
        cacheBuffer: 0
        onCurrentIndexChanged: positionViewAtIndex(currentIndex, ListView.Contain)

        // A notch of the wheel moves the list by three rows at once, a
        // touchpad by its own distance: the list's own glide, started anew
        // with every notch, showed some of its frames late.
        WheelHandler {
            acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
            onWheel: (event) => rows.scrollBy(event.pixelDelta.y !== 0 ? -event.pixelDelta.y
                                                                        : -event.angleDelta.y / 120 * 3 * view.rowHeight)
        }

        function scrollBy(pixels) {
            const last = originY + contentHeight - height
            contentY = Math.max(originY, Math.min(last, contentY + pixels))
        }

        delegate: Item {
            id: row
            required property int index
            required property string name
            required property int number
            readonly property bool playing: number === view.playingNumber
            objectName: "guideRow_" + index
            width: rows.width
            height: view.rowHeight
            Accessible.role: Accessible.Row
            Accessible.name: number + " " + name
            ListView.onPooled: rowModel.active = false
            ListView.onReused: rowModel.active = true

            Rectangle {
                width: view.nameWidth - 4
                height: parent.height - 2
                color: row.playing ? "#2196f3" : "#263238"
                Text {
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    anchors { fill: parent; leftMargin: 10; rightMargin: 6 }
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    text: row.number + "  " + row.name
                    Accessible.ignored: true
                    color: "white"
                    font.pixelSize: 16
                }
            }

            Item {
                id: cellArea
                x: view.nameWidth
                width: parent.width - view.nameWidth
                height: parent.height - 2

                Repeater {
                    // The row's cells stay when the window or the focus moves;
                    // only what changed in them is updated, and nothing while
                    // the row waits in the list's pool.
                    model: GuideRowModel {
                        id: rowModel
                        guideState: view.guideState
                        row: row.index
                    }
                    Rectangle {
                        id: cell
                        required property string title
                        required property real offset
                        required property real span
                        required property bool gap
                        required property bool focused
                        required property bool startsBefore
                        objectName: focused ? "focusedCell" : "guideCell"
                        Accessible.role: Accessible.Cell
                        Accessible.name: gap ? "Keine Sendungsinformationen" : title
                        Accessible.focused: focused
                        x: offset * cellArea.width
                        width: Math.max(1, span * cellArea.width - 2)
                        height: cellArea.height
                        color: focused ? "#81d4fa" : gap ? "#151515" : "#37474f"
                        // Only the focused cell has a border: a border, even a
                        // transparent one, makes a cell blended instead of opaque.
                        border { color: "white"; width: focused ? 2 : 0 }
                        // The title is elided to the cell; only a cell too
                        // narrow for the ellipsis clips it (a clip costs
                        // every cell a draw call of its own).
                        clip: width < 32
                        Text {
                            textFormat: Text.PlainText
                            renderType: Text.NativeRendering
                            anchors { fill: parent; leftMargin: 8; rightMargin: 4 }
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                            text: (cell.startsBefore ? "‹ " : "") + cell.title
                            Accessible.ignored: true
                            color: cell.focused ? "black" : "white"
                            font.pixelSize: 15
                        }
                    }
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: (mouse) => guideState.focusAt(row.index, mouse.x / width)
                    onDoubleClicked: (mouse) => {
                        guideState.focusAt(row.index, mouse.x / width)
                        view.choose()
                    }
                }
            }
        }
    }

    Text {
        objectName: "guideSearchNothing"
        visible: search.text !== "" && rows.count === 0
        anchors.centerIn: rows
        width: rows.width - 80
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        textFormat: Text.PlainText
        renderType: Text.NativeRendering
        text: "Kein Sender heißt so. Rücktaste löscht einen Buchstaben, Esc die ganze Suche."
        color: "#e0e0e0"
        font.pixelSize: 20
    }

    // The current time.
    Rectangle {
        objectName: "nowLine"
        visible: guideState.nowOffset >= 0 && guideState.nowOffset <= 1
        x: view.nameWidth + guideState.nowOffset * (view.width - view.nameWidth)
        y: rows.y - 6
        width: 2
        height: rows.height + 6
        color: "#ff5252"
    }

    // Over the rows' place (and the time line) while there are no favourites.
    Rectangle {
        objectName: "favouritesHint"
        visible: shownChannels.favouritesOnly && searchChannels.sourceCount === 0
        anchors.centerIn: rows
        width: hintText.width + 48
        height: hintText.height + 32
        radius: 6
        color: "#263238"
        readonly property alias text: hintText.text
        Text {
            id: hintText
            anchors.centerIn: parent
            width: Math.min(implicitWidth, rows.width - 160)
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            text: "Noch keine Favoriten. Während der Wiedergabe macht S (oder der Stern neben dem Sendernamen) den laufenden Sender zum Favoriten."
            color: "white"
            font.pixelSize: 20
        }
    }

    Rectangle {
        id: details
        objectName: "guideDetails"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        // Fixed: a long description is cut, never pushes the panel over the rows.
        height: 190
        color: "#202020"
        Column {
            anchors { fill: parent; margins: 16 }
            spacing: 6
            Text {
                objectName: "focusedTitle"
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                width: parent.width
                elide: Text.ElideRight
                text: guideState.focusedTitle
                color: "white"
                font { pixelSize: 22; bold: true }
            }
            Text {
                objectName: "focusedTimes"
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                text: guideState.focusedTimes
                color: "#ffb74d"
                font.pixelSize: 18
            }
            Text {
                objectName: "focusedDescription"
                // Guides are not trusted: markup in a description is shown as written.
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                width: parent.width
                height: details.height - 2 * 16 - y
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                clip: true
                text: guideState.focusedDescription
                color: "#e0e0e0"
                font.pixelSize: 16
                // Named once, its text as the description: read once, not twice.
                Accessible.role: Accessible.StaticText
                Accessible.name: "Beschreibung"
                Accessible.description: text
            }
        }
    }

    Component.onCompleted: {
        guideState.open(searchChannels.rowOfNumber(view.playingNumber), new Date())
        forceActiveFocus()
    }
}
