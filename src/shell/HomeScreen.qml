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
    signal guideSearchRequested()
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

        // A circular progress indicator: eight dots, one lit at a time,
        // stepped eight times a second. The window is drawn anew for every
        // frame of an animation; on software rendering the 60 frames a
        // second of a BusyIndicator took a third of a core from the guide's
        // parse that the loading state waits for.
        Item {
            id: progress
            objectName: "loadingProgress"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 48
            height: 48
            property int lit: 0
            Timer {
                interval: 125
                repeat: true
                running: progress.visible
                onTriggered: progress.lit = (progress.lit + 1) % 8
            }
            Repeater {
                model: 8
                Rectangle {
                    required property int index
                    width: 8
                    height: 8
                    radius: 4
                    x: progress.width / 2 - 4 + 18 * Math.sin(index * Math.PI / 4)
                    y: progress.height / 2 - 4 - 18 * Math.cos(index * Math.PI / 4)
                    color: "white"
                    opacity: index === progress.lit ? 1 : 0.3
                }
            }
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
            onGuideSearchRequested: home.guideSearchRequested()
            anchors.fill: parent
        }
    }
}
