import QtQuick
import QtQuick.Controls
import Vistaro

// The home screen follows the start-up operation: loading, failed, no
// channels, or playback. Playback, once shown, stays: the video surface is
// created a single time, because creating it opens a channel.
Item {
    id: home

    required property VistaroState vistaroState
    signal diagnosisRequested()

    // Latched: once the channels are there, playback stays on screen.
    property bool playing: false
    readonly property bool channelsReady: home.vistaroState.status === VistaroState.Ready && home.vistaroState.hasChannels
    onChannelsReadyChanged: if (channelsReady) playing = true
    Component.onCompleted: if (channelsReady) playing = true

    readonly property string screen: {
        if (playing)
            return "playing"
        switch (home.vistaroState.status) {
        case VistaroState.Failed:
            return "failed"
        case VistaroState.Loading:
            return "loading"
        default:
            return "noChannels"
        }
    }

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
        text: home.vistaroState.failureText
        color: "red"
        font.pixelSize: 24
    }

    Loader {
        anchors.centerIn: parent
        active: home.screen === "noChannels"
        sourceComponent: NoChannelsView {
            supportEmail: home.vistaroState.supportEmail
            onDiagnosisRequested: home.diagnosisRequested()
        }
    }

    Loader {
        anchors.fill: parent
        active: home.playing
        sourceComponent: CVideo {
            player: home.vistaroState.player
            anchors.fill: parent
        }
    }
}
