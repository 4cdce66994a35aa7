import QtQuick
import QtQuick.Controls
import Vistaro.Controls
import Vistaro.Video
import Vistaro.Media

// The full-window video surface: black until the engine delivers a picture,
// with the playback overlay on top. The overlay is created once here and
// lives as long as the surface, so redraws never reopen a channel. The black
// is the window's own: a black rectangle here would be drawn with every
// video frame for nothing.
Item {
    id: root

    required property MediaPlayer player
    // The main page stack, where the overlay opens the settings page.
    required property StackView pages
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
        pages: root.pages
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
