import QtQuick
import QtQuick.Controls
import Vistaro
import Vistaro.Media

// Root component: the one window, its state (which owns the media player)
// and the main page stack with the home screen at the bottom. It is given
// the player and the start-up operation by the program entry, and hands
// the pages above the home screen what they need.
ApplicationWindow {
    id: window

    required property MediaPlayer player
    required property StartUp startUp

    width: 1280
    height: 720
    visible: true
    title: "Vistaro"
    color: "black"

    VistaroState {
        id: vistaroState
        player: window.player
        startUp: window.startUp
    }

    // The pages above the home screen are loaded when first opened, not
    // with the window: most runs never open them, and their code and types
    // cost memory from the start.
    function openDiagnosis() {
        pages.push("qrc:/Vistaro/Settings/Diagnosis.qml", {
            preferences: window.startUp.preferences,
            channels: window.startUp.channels,
            clientAddress: window.startUp.clientAddress
        })
    }

    function openSettings() {
        pages.push("qrc:/Vistaro/Settings/Settings.qml", {
            player: window.player,
            preferences: window.startUp.preferences,
            channels: window.startUp.channels,
            clientAddress: window.startUp.clientAddress
        })
    }

    function openKeyHelp() {
        pages.push("qrc:/Vistaro/KeyHelp.qml")
    }

    // Over the playback, which goes on with its sound.
    function openGuide() {
        const guide = pages.push("qrc:/Vistaro/Guide/GuideView.qml", {
            channels: window.startUp.channels,
            playingNumber: home.playingNumber,
            preferences: window.startUp.preferences
        })
        guide.channelChosen.connect((number) => {
            home.chooseChannel(number)
            pages.pop()
        })
        guide.closeRequested.connect(() => pages.pop())
    }

    // Ctrl+F: the guide with its search active.
    function openGuideSearch() {
        window.openGuide()
        pages.currentItem.searchActive = true
    }

    StackView {
        id: pages
        anchors.fill: parent

        initialItem: HomeScreen {
            id: home
            vistaroState: vistaroState
            onDiagnosisRequested: window.openDiagnosis()
            onSettingsRequested: window.openSettings()
            onKeyHelpRequested: window.openKeyHelp()
            onGuideRequested: window.openGuide()
            onGuideSearchRequested: window.openGuideSearch()
        }
    }
}
