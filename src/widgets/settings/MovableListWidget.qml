import QtQuick
import QtQuick.Controls
import Vistaro.Data
import Vistaro.Settings

// Channel order editor with an up and a down button on every row.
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

        Text {
            textFormat: Text.PlainText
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
                onClicked: editorState.onReorder(row.index, -1)
            }
            ToolButton {
                objectName: "down_" + row.modelData.key
                text: "▼"
                onClicked: editorState.onReorder(row.index, 1)
            }
        }
    }
}
