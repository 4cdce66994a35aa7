import QtQuick
import Vistaro.Controls
import Vistaro.Media

// The playback overlay over the picture view. It carries what its creator
// hands it (the picture view and the player); everything that changes lives
// in its ControlState, which is created once with the overlay.
Item {
    id: root

    required property Item videoView
    required property MediaPlayer player
    readonly property alias controlState: controlState

    ControlState {
        id: controlState
        player: root.player
        windowItem: root
    }

    // The picture view lies underneath everything else.
    Item {
        id: videoHolder
        anchors.fill: parent
    }

    onVideoViewChanged: {
        if (videoView)
            videoView.parent = videoHolder
    }

    Item {
        id: keyListener
        objectName: "keyListener"
        anchors.fill: parent
        focus: true

        Keys.onPressed: (event) => {
            controlState.keyPressed(event.key, event.text, event.isAutoRepeat, event.nativeScanCode)
            event.accepted = true
        }
        Keys.onReleased: (event) => {
            controlState.keyReleased(event.key, event.isAutoRepeat, event.nativeScanCode)
            event.accepted = true
        }
        onActiveFocusChanged: {
            if (!activeFocus)
                controlState.releaseAllKeys()
        }

        Item {
            id: overlay
            objectName: "overlay"
            anchors.fill: parent
            opacity: controlState.visibility.hidden ? 0 : 1
            visible: opacity > 0

            Behavior on opacity {
                NumberAnimation { duration: 300 }
            }

            Rectangle {
                id: infoBar
                anchors { left: parent.left; right: parent.right; top: parent.top }
                height: parent.height * 0.15
                color: Qt.rgba(0, 0, 0, 0.8)

                Row {
                    anchors { left: parent.left; leftMargin: 10; verticalCenter: parent.verticalCenter }
                    spacing: 10

                    Text {
                        id: numberText
                        objectName: "channelNumber"
                        text: controlState.numberEntry.enteringNumbers ? controlState.numberEntry.inputNumber
                                                                       : controlState.channels.currentNumber
                        color: controlState.numberEntry.enteringNumbers ? "#81d4fa" : "white"
                        font.bold: true
                        font.pixelSize: infoBar.height * 0.4
                    }
                    Text {
                        objectName: "channelName"
                        text: controlState.numberEntry.enteringNumbers ? "" : controlState.channels.currentName
                        color: "white"
                        font.pixelSize: infoBar.height * 0.35
                        anchors.baseline: numberText.baseline
                    }
                }
            }
        }
    }

    // Back on screen (a page above was closed): keys go to the overlay again.
    onVisibleChanged: {
        if (visible)
            keyListener.forceActiveFocus()
    }

    Component.onCompleted: {
        keyListener.forceActiveFocus()
        controlState.firstBuild()
    }
}
