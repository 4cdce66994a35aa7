import QtQuick
import QtQuick.Controls
import Vistaro.Data
import Vistaro.Settings

// Channel order editor with an up and a down button on every row. Without
// a mouse, Up and Down move the frame and Ctrl+Up / Ctrl+Down move its
// channel; the buttons take no keyboard focus, since every move rebuilds
// the rows and a focused button would take the focus away with it.
ListView {
    id: editor

    required property ChannelList channels
    required property PreferenceStore preferences

    topMargin: 20
    bottomMargin: 20
    leftMargin: 20
    rightMargin: 20
    spacing: 5
    clip: true
    model: editorState.widgets
    activeFocusOnTab: true
    keyNavigationEnabled: true
    Accessible.role: Accessible.List
    Accessible.name: "Senderliste"

    // Moves the framed channel one place up (-1) or down (1); the frame
    // goes with it.
    function moveCurrent(step) {
        const from = currentIndex
        const to = from + step
        if (from < 0 || to < 0 || to >= count)
            return
        editorState.onReorder(from, step)
        currentIndex = to
    }
    Keys.onUpPressed: (event) => {
        if (event.modifiers & Qt.ControlModifier)
            moveCurrent(-1)
        else
            decrementCurrentIndex()
    }
    Keys.onDownPressed: (event) => {
        if (event.modifiers & Qt.ControlModifier)
            moveCurrent(1)
        else
            incrementCurrentIndex()
    }

    MovableListWidgetState {
        id: editorState
        channels: editor.channels
        preferences: editor.preferences
    }

    delegate: Rectangle {
        id: row
        required property int index
        required property var modelData

        objectName: "row_" + modelData.key
        width: ListView.view.width - editor.leftMargin - editor.rightMargin
        height: 48
        color: modelData.color

        Accessible.role: Accessible.ListItem
        Accessible.name: row.modelData.name
        Accessible.selected: ListView.isCurrentItem

        FocusFrame { shown: row.ListView.isCurrentItem && editor.activeFocus }

        Text {
            textFormat: Text.PlainText
            Accessible.ignored: true
            anchors { left: parent.left; leftMargin: 16; right: buttons.left; verticalCenter: parent.verticalCenter }
            text: row.modelData.name
            color: "black"
            font.pixelSize: 16
            elide: Text.ElideRight
        }

        Row {
            id: buttons
            anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }

            ToolButton {
                objectName: "up_" + row.modelData.key
                text: "▲"
                focusPolicy: Qt.NoFocus
                Accessible.name: row.modelData.name + " nach oben"
                Accessible.onPressAction: editorState.onReorder(row.index, -1)
                onClicked: editorState.onReorder(row.index, -1)
            }
            ToolButton {
                objectName: "down_" + row.modelData.key
                text: "▼"
                focusPolicy: Qt.NoFocus
                Accessible.name: row.modelData.name + " nach unten"
                Accessible.onPressAction: editorState.onReorder(row.index, 1)
                onClicked: editorState.onReorder(row.index, 1)
            }
        }
    }
}
