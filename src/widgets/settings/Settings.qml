import QtQuick
import QtQuick.Controls
import Vistaro.Data
import Vistaro.Media
import Vistaro.Settings

// The settings page: a title bar with a back button, the side menu and a
// nested page stack that shows one settings page at a time. It is pushed
// onto the main page stack; closing it uncovers playback. It is given what
// its pages need and hands each page what the route table says it needs.
Page {
    id: settings

    required property MediaPlayer player
    required property PreferenceStore preferences
    required property ChannelList channels
    // The client's address, or null when it is not known.
    required property var clientAddress
    property alias currentRoute: settingsState.currentRoute
    readonly property alias pageStack: nested

    focus: true
    background: Rectangle { color: "black" }

    SettingsState {
        id: settingsState
    }

    SettingsRoutes {
        id: routes
    }

    function close() {
        if (settings.StackView.view)
            settings.StackView.view.pop()
    }

    // Builds the page of `route` as the only page of the nested stack. An
    // unknown route shows no page and leaves the highlight alone.
    function showRoute(route) {
        const file = routes.pageFile(route)
        if (file === "")
            return false
        const component = Qt.createComponent(Qt.resolvedUrl(file))
        let page = emptyPage
        if (component.status === Component.Ready)
            page = component
        else
            console.warn("Settings page not available:", route, component.errorString())
        const given = {}
        for (const need of routes.needs(route))
            given[need] = settings[need]
        nested.replace(null, page, given)
        settingsState.resolve(route)
        return true
    }

    Component {
        id: emptyPage
        Item {}
    }

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Escape) {
            event.accepted = true
            settings.close()
        }
    }

    header: ToolBar {
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            ToolButton {
                objectName: "backButton"
                text: "\u2190"
                focusPolicy: Qt.NoFocus
                onClicked: settings.close()
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: "Einstellungen"
            }
        }
    }

    Row {
        anchors.fill: parent

        Rectangle {
            id: menuPanel
            width: 220
            height: parent.height
            color: "#121212"

            Column {
                anchors { left: parent.left; right: parent.right; top: parent.top }
                Repeater {
                    model: routes
                    delegate: ItemDelegate {
                        required property string route
                        required property string caption
                        objectName: "menu:" + route
                        width: menuPanel.width
                        focusPolicy: Qt.NoFocus
                        text: caption
                        palette.text: "white"
                        palette.windowText: "white"
                        readonly property bool highlighted_: route === settingsState.currentRoute
                        background: Rectangle {
                            color: parent.highlighted_ ? "#81d4fa" : "transparent"
                        }
                        onClicked: settings.showRoute(route)
                    }
                }
            }
        }

        StackView {
            id: nested
            objectName: "settingsPages"
            width: parent.width - menuPanel.width
            height: parent.height
            clip: true
        }
    }

    Component.onCompleted: {
        showRoute(settingsState.currentRoute)
        forceActiveFocus()
    }
}
