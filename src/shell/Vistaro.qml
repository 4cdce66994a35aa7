import QtQuick
import QtQuick.Controls
import Vistaro
import Vistaro.Guide
import Vistaro.Media
import Vistaro.Settings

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

    // Pages above the home screen (diagnosis, settings) are pushed here.
    Component {
        id: diagnosisPage
        Diagnosis {}
    }
    Component {
        id: settingsPage
        Settings {}
    }
    Component {
        id: keyHelpPage
        KeyHelp {}
    }
    Component {
        id: guidePage
        GuideView {
            onChannelChosen: (number) => {
                home.chooseChannel(number)
                pages.pop()
            }
            onCloseRequested: pages.pop()
        }
    }

    function openDiagnosis() {
        pages.push(diagnosisPage, {
            preferences: window.startUp.preferences,
            channels: window.startUp.channels,
            clientAddress: window.startUp.clientAddress
        })
    }

    function openSettings() {
        pages.push(settingsPage, {
            player: window.player,
            preferences: window.startUp.preferences,
            channels: window.startUp.channels,
            clientAddress: window.startUp.clientAddress
        })
    }

    function openKeyHelp() {
        pages.push(keyHelpPage)
    }

    // Over the playback, which goes on with its sound.
    function openGuide() {
        pages.push(guidePage, {
            channels: window.startUp.channels,
            playingNumber: home.playingNumber,
            preferences: window.startUp.preferences
        })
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
