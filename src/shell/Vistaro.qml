import QtQuick
import QtQuick.Controls
import Vistaro
import Vistaro.Settings

// Root component: the one window, its state (which owns the media player)
// and the main page stack with the home screen at the bottom.
ApplicationWindow {
    id: window

    width: 1280
    height: 720
    visible: true
    title: "Vistaro"
    color: "black"

    VistaroState {
        id: vistaroState
    }

    // Pages above the home screen (diagnosis, settings) are pushed here.
    Component {
        id: diagnosisPage
        Diagnosis {}
    }

    StackView {
        id: pages
        anchors.fill: parent

        initialItem: HomeScreen {
            vistaroState: vistaroState
            onDiagnosisRequested: pages.push(diagnosisPage)
        }
    }
}
