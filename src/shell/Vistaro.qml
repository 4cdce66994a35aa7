import QtQuick
import QtQuick.Controls
import Vistaro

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
    function openDiagnosis() {
        const page = Qt.createComponent("qrc:/Vistaro/Settings/Diagnosis.qml")
        if (page.status !== Component.Ready) {
            console.warn("Diagnosis page not available:", page.errorString())
            return
        }
        pages.push(page)
    }

    StackView {
        id: pages
        anchors.fill: parent

        initialItem: HomeScreen {
            vistaroState: vistaroState
            onDiagnosisRequested: window.openDiagnosis()
        }
    }
}
