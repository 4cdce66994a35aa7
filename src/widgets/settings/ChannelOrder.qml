import QtQuick
import Vistaro.Data
import Vistaro.Settings

// The channel order page: the button editor on Windows, the drag editor on
// every other system.
Rectangle {
    id: page

    required property ChannelList channels
    required property PreferenceStore preferences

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
        MovableListWidget {
            channels: page.channels
            preferences: page.preferences
        }
    }

    Component {
        id: reorderableEditor
        ReorderableListWidget {
            channels: page.channels
            preferences: page.preferences
        }
    }
}
