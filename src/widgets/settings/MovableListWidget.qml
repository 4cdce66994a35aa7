import QtQuick
import QtQuick.Controls
import Vistaro.Settings

// Channel order editor with an up and a down button on every row. The
// buttons take no keyboard focus, since every move rebuilds the rows and a
// focused button would take the focus away with it.
ChannelOrderList {
    id: editor

    model: editorState.widgets
    onMoveRequested: (from, step) => editorState.onReorder(from, step)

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
