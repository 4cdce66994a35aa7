import QtQuick
import Vistaro.Controls
import Vistaro.Data
import Vistaro.Media

// The playback overlay over the picture view. It carries what its creator
// hands it; everything that changes lives in its ControlState, which is
// created once with the overlay. Pages above the playback (the settings)
// belong to the creator: the settings button asks for them, and the creator
// says when one lies over the overlay and when its page stack is moving.
Item {
    id: root

    required property Item videoView
    required property MediaPlayer player
    required property ChannelList channels
    required property PreferenceStore preferences
    // A page lies over the playback; the overlay stays as it is meanwhile.
    property bool covered: false
    // The page stack above is in a transition and still hands its focus around.
    property bool pagesBusy: false
    signal settingsRequested()
    // The key list page (F1).
    signal keyHelpRequested()
    // The programme guide (G, or a right click anywhere).
    signal guideRequested()
    // Ctrl+F: the guide with its search active.
    signal guideSearchRequested()
    readonly property alias controlState: controlState

    readonly property bool overlayHidden: controlState.visibility.hidden
    readonly property real iconSize: controlState.getIconSize(width)
    // Hiding takes input away at once; showing gives it back once the event
    // that showed the overlay is through, so the press that comes with a
    // movement onto a hidden button is a tap on the overlay, not a click.
    property bool takesInput: false
    onOverlayHiddenChanged: {
        if (overlayHidden)
            takesInput = false
        else
            Qt.callLater(() => root.takesInput = !root.overlayHidden)
    }

    ControlState {
        id: controlState
        player: root.player
        channels: root.channels
        preferences: root.preferences
        windowItem: root
        onSettingsRequested: root.settingsRequested()
        onKeyHelpRequested: root.keyHelpRequested()
        onGuideRequested: root.guideRequested()
        onGuideSearchRequested: root.guideSearchRequested()
    }

    onCoveredChanged: {
        controlState.setCovered(covered)
        Qt.callLater(root.takeKeyboardBack)
    }
    onPagesBusyChanged: Qt.callLater(root.takeKeyboardBack)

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

        // A right click anywhere opens the guide; the left button's taps
        // below are not touched by it.
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: root.guideRequested()
        }

        // Taps, double taps and movement anywhere, also while the overlay is
        // hidden; the overlay's buttons above take their own clicks.
        MouseArea {
            id: pointerArea
            objectName: "pointerArea"
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.LeftButton
            cursorShape: root.overlayHidden ? Qt.BlankCursor : Qt.ArrowCursor
            // Qt also reports the pointer's position after a click without
            // any movement; only a changed position counts as movement.
            property point last: Qt.point(-1, -1)
            onPressed: (mouse) => {
                last = Qt.point(mouse.x, mouse.y)
                controlState.pointerPressed()
            }
            onPositionChanged: (mouse) => {
                if (pressed || (mouse.x === last.x && mouse.y === last.y))
                    return
                last = Qt.point(mouse.x, mouse.y)
                controlState.pointerMoved()
            }
        }

        Item {
            id: overlay
            objectName: "overlay"
            anchors.fill: parent
            opacity: root.overlayHidden ? 0 : 1
            visible: opacity > 0
            // While hidden no button, slider or control group takes input.
            enabled: root.takesInput

            Behavior on opacity {
                NumberAnimation { duration: 300 }
            }

            InfoBar {
                anchors { left: parent.left; right: parent.right; top: parent.top }
                height: parent.height * 0.15
                controlState: controlState
            }

            // Darkens the bottom eighth towards black at 80 %.
            Rectangle {
                Accessible.ignored: true
                anchors.fill: parent
                gradient: Gradient {
                    GradientStop { position: 0.0; color: "transparent" }
                    GradientStop { position: 0.875; color: "transparent" }
                    GradientStop { position: 1.0; color: Qt.rgba(0, 0, 0, 0.8) }
                }
            }

            // Control group: the full-width band of the previous/next buttons.
            Item {
                id: band
                objectName: "channelBand"
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom; bottomMargin: 10 }
                height: nextButton.height

                readonly property bool pointerInside: bandHover.hovered || previousButton.hovered || nextButton.hovered
                onPointerInsideChanged: root.reportGroup(pointerInside)
                HoverHandler { id: bandHover; enabled: root.takesInput }

                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 100

                    OverlayButton {
                        id: previousButton
                        objectName: "previousButton"
                        iconSource: "icons/arrow_down.svg"
                        accessibleName: "Vorheriger Sender"
                        iconSize: root.iconSize
                        toolTip: controlState.navigation.previousChannelName
                        onClicked: {
                            controlState.previousChannel()
                            controlState.cancelAndRestartTimer()
                        }
                    }
                    OverlayButton {
                        id: nextButton
                        objectName: "nextButton"
                        iconSource: "icons/arrow_up.svg"
                        accessibleName: "Nächster Sender"
                        iconSize: root.iconSize
                        toolTip: controlState.navigation.nextChannelName
                        onClicked: {
                            controlState.nextChannel()
                            controlState.cancelAndRestartTimer()
                        }
                    }
                }
            }

            OverlayButton {
                id: fullScreenButton
                objectName: "fullScreenButton"
                visible: controlState.fullScreen.supported
                anchors { left: parent.left; bottom: parent.bottom; margins: 10 }
                iconSource: controlState.fullScreen.isFullscreen ? "icons/fullscreen_exit.svg" : "icons/fullscreen.svg"
                accessibleName: controlState.fullScreen.isFullscreen ? "Vollbild beenden" : "Vollbild"
                iconSize: root.iconSize
                onClicked: controlState.toggleFullscreen()
                onHoveredChanged: root.reportGroup(hovered)
            }

            Row {
                anchors { right: parent.right; rightMargin: 15; bottom: parent.bottom; bottomMargin: 12.5 }

                OverlayButton {
                    id: settingsButton
                    objectName: "settingsButton"
                    anchors.bottom: parent.bottom
                    iconSource: "icons/settings.svg"
                    accessibleName: "Einstellungen"
                    iconSize: root.iconSize
                    toolTip: "Einstellungen"
                    onClicked: root.settingsRequested()
                    onHoveredChanged: root.reportGroup(hovered)
                }
                VolumeControl {
                    anchors.bottom: parent.bottom
                    player: root.player
                    preferences: root.preferences
                    iconSize: root.iconSize
                    onPinEvent: (pinned) => controlState.setPinState(pinned)
                }
            }
        }

        // What a key just did (a favourite marked), below the info bar's
        // place; shown also while the overlay is hidden.
        Rectangle {
            objectName: "notice"
            visible: controlState.notice.text !== ""
            anchors { horizontalCenter: parent.horizontalCenter; top: parent.top; topMargin: parent.height * 0.15 + 20 }
            width: noticeText.implicitWidth + 40
            height: noticeText.implicitHeight + 20
            radius: 8
            color: Qt.rgba(0, 0, 0, 0.8)
            Accessible.role: Accessible.AlertMessage
            Accessible.name: noticeText.text
            Text {
                id: noticeText
                objectName: "noticeText"
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: controlState.notice.text
                color: "white"
                font.pixelSize: 22
                Accessible.ignored: true
            }
        }
    }

    function reportGroup(inside) {
        if (inside)
            controlState.groupEntered()
        else
            controlState.groupLeft()
    }

    // Back on screen (a page above was closed): keys go to the overlay again,
    // once the page stack has finished handing its focus around.
    function takeKeyboardBack() {
        if (root.visible && !root.covered && !root.pagesBusy)
            keyListener.forceActiveFocus()
    }
    onVisibleChanged: takeKeyboardBack()

    Component.onCompleted: {
        keyListener.forceActiveFocus()
        controlState.firstBuild()
    }
}
