import QtQuick
import QtQuick.Controls
import Vistaro
import Vistaro.Video

// The home screen shows what its state says: loading, failed, no channels,
// or playback. Playback, once shown, stays (the state latches it): the video
// surface is created a single time, because creating it opens a channel.
// Its background is the window's black.
Item {
    id: home

    required property VistaroState vistaroState
    signal diagnosisRequested()
    // The overlay's settings button or its key.
    signal settingsRequested()
    signal keyHelpRequested()
    signal guideRequested()
    // The playing channel's number; 0 before playback.
    readonly property int playingNumber: playback.item ? playback.item.control.controlState.navigation.currentNumber : 0

    // Switches playback to the channel numbered `number`, as typing it does.
    function chooseChannel(number) {
        if (playback.item)
            playback.item.control.controlState.chooseChannel(number)
    }

    Column {
        anchors.centerIn: parent
        visible: home.vistaroState.screen === VistaroState.Loading
        spacing: 10

        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: parent.visible
            palette.dark: "white"
        }
        Text {
            textFormat: Text.PlainText
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Lade Daten"
            color: "white"
            font.pixelSize: 24
        }
    }

    Text {
        textFormat: Text.PlainText
        anchors.centerIn: parent
        visible: home.vistaroState.screen === VistaroState.Failed
        text: home.vistaroState.failureText
        color: "red"
        font.pixelSize: 24
    }

    Loader {
        anchors.centerIn: parent
        active: home.vistaroState.screen === VistaroState.NoChannels
        sourceComponent: NoChannelsView {
            supportEmail: home.vistaroState.supportEmail
            onDiagnosisRequested: home.diagnosisRequested()
        }
    }

    Loader {
        id: playback
        anchors.fill: parent
        active: home.vistaroState.screen === VistaroState.Playing
        sourceComponent: CVideo {
            player: home.vistaroState.player
            channels: home.vistaroState.startUp.channels
            preferences: home.vistaroState.startUp.preferences
            // A page above the home screen covers the playback.
            covered: home.StackView.view !== null && home.StackView.view.depth > 1
            pagesBusy: home.StackView.view !== null && home.StackView.view.busy
            onSettingsRequested: home.settingsRequested()
            onKeyHelpRequested: home.keyHelpRequested()
            onGuideRequested: home.guideRequested()
            anchors.fill: parent
        }
    }
}
