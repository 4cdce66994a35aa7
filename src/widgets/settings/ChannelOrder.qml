import QtQuick
import Vistaro.Settings

// The channel order page: the button editor on Windows, the drag editor on
// every other system.
Rectangle {
    id: page

    color: "black"

    ChannelOrderState {
        id: channelOrderState
    }

    Loader {
        anchors.fill: parent
        sourceComponent: channelOrderState.buttonEditor ? movableEditor : reorderableEditor
    }

    Component {
        id: movableEditor
        MovableListWidget {}
    }

    Component {
        id: reorderableEditor
        ReorderableListWidget {}
    }
}
