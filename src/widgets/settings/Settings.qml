import QtQuick
import QtQuick.Controls
import Vistaro.Media
import Vistaro.Settings

// The settings page: a title bar with a back button, the side menu and a
// nested page stack that shows one settings page at a time. It is pushed
// onto the main page stack; closing it uncovers playback.
Page {
    id: settings

    required property MediaPlayer player
    property alias currentRoute: settingsState.currentRoute
    readonly property alias pageStack: nested

    focus: true
    background: Rectangle { color: "black" }

    SettingsState {
        id: settingsState
    }

    // The side menu, top to bottom.
    readonly property var menuEntries: [
        { caption: "Audiogeräte", route: "/settings/audio_devices" },
        { caption: "Senderliste", route: "/settings/channel_order" },
        { caption: "Diagnose", route: "/settings/diagnosis" },
    ]

    function close() {
        if (settings.StackView.view)
            settings.StackView.view.pop()
    }

    // Builds the page of `route` as the only page of the nested stack. An
    // unknown route shows no page and leaves the highlight alone.
    function showRoute(route) {
        const file = settingsState.pageFile(route)
        if (file === "")
            return false
        const component = Qt.createComponent(Qt.resolvedUrl(file))
        let page = emptyPage
        if (component.status === Component.Ready)
            page = component
        else
            console.warn("Settings page not available:", route, component.errorString())
        // The audio output page is the one that must be given the player.
        nested.replace(null, page, route === "/settings/audio_devices" ? { player: settings.player } : {})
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
                model: settings.menuEntries
                delegate: ItemDelegate {
                    objectName: "menu:" + modelData.route
                    width: menuPanel.width
                    focusPolicy: Qt.NoFocus
                    text: modelData.caption
                    palette.text: "white"
                    palette.windowText: "white"
                    readonly property bool highlighted_: modelData.route === settingsState.currentRoute
                    background: Rectangle {
                        color: parent.highlighted_ ? "#81d4fa" : "transparent"
                    }
                    onClicked: settings.showRoute(modelData.route)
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
