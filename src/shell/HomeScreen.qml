import QtQuick
import QtQuick.Controls
import Vistaro

// The home screen follows the start-up operation: loading, failed, no
// channels, or playback. Playback, once shown, stays: the video surface is
// created a single time, because creating it opens a channel.
Item {
    id: home

    required property VistaroState state
    signal diagnosisRequested()

    property bool playing: false
    readonly property string screen: {
        if (playing)
            return "playing"
        switch (home.state.status) {
        case VistaroState.Failed:
            return "failed"
        case VistaroState.Loading:
            return "loading"
        default:
            return home.state.hasChannels ? "playing" : "noChannels"
        }
    }
    onScreenChanged: if (screen === "playing") playing = true

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    Column {
        anchors.centerIn: parent
        visible: home.screen === "loading"
        spacing: 10

        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: parent.visible
            palette.dark: "white"
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Lade Daten"
            color: "white"
            font.pixelSize: 24
        }
    }

    Text {
        anchors.centerIn: parent
        visible: home.screen === "failed"
        text: home.state.failureText
        color: "red"
        font.pixelSize: 24
    }

    Loader {
        anchors.centerIn: parent
        active: home.screen === "noChannels"
        sourceComponent: NoChannelsView {
            supportEmail: home.state.supportEmail
            onDiagnosisRequested: home.diagnosisRequested()
        }
    }

    Loader {
        anchors.fill: parent
        active: home.playing
        sourceComponent: CVideo {
            player: home.state.player
            anchors.fill: parent
        }
    }
}
