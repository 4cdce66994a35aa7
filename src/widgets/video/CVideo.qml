import QtQuick
import Vistaro.Controls
import Vistaro.Data
import Vistaro.Video
import Vistaro.Media
import Vistaro.Picture

// The full-window video surface: black until the engine delivers a picture,
// with the playback overlay on top. The overlay is created once here and
// lives as long as the surface, so redraws never reopen a channel. The black
// is the window's own: a black rectangle here would be drawn with every
// video frame for nothing.
Item {
    id: root

    required property MediaPlayer player
    required property ChannelList channels
    required property PreferenceStore preferences
    // Handed on to the overlay: a page lies over the playback, the page
    // stack is moving, and the settings button was pressed.
    property bool covered: false
    property bool pagesBusy: false
    signal settingsRequested()
    signal keyHelpRequested()
    signal guideRequested()
    signal guideSearchRequested()
    readonly property alias videoState: videoState
    readonly property alias control: control

    VideoStateTexture {
        id: videoState
        player: root.player
    }

    Control {
        id: control
        anchors.fill: parent
        player: root.player
        channels: root.channels
        preferences: root.preferences
        covered: root.covered
        pagesBusy: root.pagesBusy
        onSettingsRequested: root.settingsRequested()
        onKeyHelpRequested: root.keyHelpRequested()
        onGuideRequested: root.guideRequested()
        onGuideSearchRequested: root.guideSearchRequested()
        videoView: Item {
            id: pictureView
            objectName: "pictureView"
            anchors.fill: parent
            clip: true

            // Always drawn as a 16:9 picture, scaled to fit and centred.
            VideoTextureItem {
                objectName: "videoTexture"
                width: 1920
                height: 1080
                anchors.centerIn: parent
                scale: videoState.fitScale(pictureView.width, pictureView.height)
                visible: videoState.showPicture
                frameSource: root.player ? root.player.frameSource : null
                smooth: true
            }
        }
    }
}
