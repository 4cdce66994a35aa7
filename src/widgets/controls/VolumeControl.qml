import QtQuick
import QtQuick.Controls
import Vistaro.Controls
import Vistaro.Data
import Vistaro.Media

// The volume button with the slider panel above it. The panel shows while
// the pointer is on the button or the panel; pinEvent tells the overlay.
Column {
    id: control

    required property MediaPlayer player
    // Where the volumes are kept.
    required property PreferenceStore preferences
    required property real iconSize
    signal pinEvent(bool pinned)

    readonly property alias volumeState: volumeState

    VolumeControlState {
        id: volumeState
        player: control.player
        preferences: control.preferences
        onPinEvent: (pinned) => control.pinEvent(pinned)
    }

    // Takes input while shown; after a hide it keeps taking input until the
    // events being delivered are through, so a move from the button up onto
    // the panel still enters the panel.
    property bool panelTakesInput: false
    Connections {
        target: volumeState
        function onChanged() {
            if (volumeState.showSlider)
                control.panelTakesInput = true
            else
                Qt.callLater(() => control.panelTakesInput = volumeState.showSlider)
        }
    }

    Rectangle {
        id: panel
        objectName: "volumePanel"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 60
        height: 250
        radius: 100
        color: "#202020"
        opacity: volumeState.showSlider ? 1 : 0
        enabled: control.panelTakesInput
        Behavior on opacity {
            NumberAnimation { duration: 250 }
        }

        HoverHandler {
            onHoveredChanged: hovered ? volumeState.pointerEntered(VolumeControlState.Panel)
                                      : volumeState.pointerLeft(VolumeControlState.Panel)
        }

        Slider {
            id: slider
            objectName: "volumeSlider"
            anchors.centerIn: parent
            height: parent.height - 40
            orientation: Qt.Vertical
            from: 0.0
            to: 1.0
            stepSize: 0
            focusPolicy: Qt.NoFocus
            value: volumeState.volume
            onMoved: volumeState.sliderMoved(value)
            Accessible.name: "Lautstärke"
            // A screen reader's steps change the volume as a drag does.
            Accessible.onIncreaseAction: { slider.increase(); slider.moved() }
            Accessible.onDecreaseAction: { slider.decrease(); slider.moved() }

            // The track above the thumb is grey, below it white.
            background: Rectangle {
                x: slider.leftPadding + (slider.availableWidth - width) / 2
                y: slider.topPadding
                width: 4
                height: slider.availableHeight
                radius: 2
                color: "grey"
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: slider.visualPosition === undefined ? 0 : (1 - slider.visualPosition) * parent.height
                    radius: 2
                    color: "white"
                }
            }
        }
    }

    OverlayButton {
        id: button
        objectName: "volumeButton"
        anchors.horizontalCenter: parent.horizontalCenter
        iconSize: control.iconSize
        iconSource: volumeState.icon === VolumeControlState.Loud ? "icons/volume_up.svg"
                  : volumeState.icon === VolumeControlState.Quiet ? "icons/volume_down.svg"
                  : "icons/volume_off.svg"
        accessibleName: volumeState.icon === VolumeControlState.Muted ? "Ton einschalten" : "Stummschalten"
        onClicked: volumeState.muteUnmute()
        onHoveredChanged: hovered ? volumeState.pointerEntered(VolumeControlState.Button)
                                  : volumeState.pointerLeft(VolumeControlState.Button)
    }
}
