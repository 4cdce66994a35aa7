import QtQuick
import QtQuick.Controls
import Vistaro.Data
import Vistaro.Media
import Vistaro.Settings

// The settings page: a title bar with a back button, the side menu and a
// nested page stack that shows one settings page at a time. It is pushed
// onto the main page stack; closing it uncovers playback. It is given what
// its pages need and hands each page what the route table says it needs.
//
// Without a mouse: Tab goes from the back button to the side menu's
// highlighted entry and on into the page; Up and Down move in the menu,
// Enter or Space opens the entry's page; Escape closes the settings from
// anywhere.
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
        // The keyboard, when it is in the menu, goes to the new highlighted
        // entry, the menu's one Tab stop, framed if the old one was.
        const focused = focusedMenuEntry()
        if (focused)
            focusMenuEntry(menuIndexOf(route), focused.visualFocus ? Qt.TabFocusReason : Qt.OtherFocusReason)
        settingsState.resolve(route)
        return true
    }

    // Gives the keyboard to the menu entry at `index`, when there is one;
    // the frame shows when `reason` is a key's.
    function focusMenuEntry(index, reason) {
        const entry = menuEntries.itemAt(index)
        if (entry)
            entry.forceActiveFocus(reason)
    }

    function menuIndexOf(route) {
        for (let i = 0; i < menuEntries.count; ++i) {
            if (menuEntries.itemAt(i).route === route)
                return i
        }
        return -1
    }

    function focusedMenuEntry() {
        for (let i = 0; i < menuEntries.count; ++i) {
            if (menuEntries.itemAt(i).activeFocus)
                return menuEntries.itemAt(i)
        }
        return null
    }

    // On opening: the keyboard is on the highlighted entry, unframed until
    // a key moves it (the highlight shows where it is).
    function focusHighlightedEntry() {
        const index = menuIndexOf(settingsState.currentRoute)
        if (index >= 0)
            focusMenuEntry(index, Qt.OtherFocusReason)
        else
            forceActiveFocus()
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
                id: backButton
                objectName: "backButton"
                text: "\u2190"
                focusPolicy: Qt.TabFocus
                Accessible.name: "Zurück"
                Accessible.onPressAction: settings.close()
                Keys.onReturnPressed: settings.close()
                Keys.onEnterPressed: settings.close()
                onClicked: settings.close()
                FocusFrame { shown: backButton.visualFocus }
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
                Accessible.role: Accessible.List
                Accessible.name: "Einstellungen"
                Repeater {
                    id: menuEntries
                    model: routes
                    // Only the highlighted entry is a Tab stop; the arrows
                    // move between the entries.
                    delegate: ItemDelegate {
                        id: entry
                        required property int index
                        required property string route
                        required property string caption
                        objectName: "menu:" + route
                        width: menuPanel.width
                        focusPolicy: highlighted_ ? Qt.TabFocus : Qt.NoFocus
                        text: caption
                        palette.text: "white"
                        palette.windowText: "white"
                        readonly property bool highlighted_: route === settingsState.currentRoute
                        background: Rectangle {
                            color: entry.highlighted_ ? "#81d4fa" : "transparent"
                            FocusFrame { anchors.margins: 2; shown: entry.visualFocus }
                        }
                        Accessible.name: caption
                        Accessible.checkable: true
                        Accessible.checked: highlighted_
                        Accessible.onPressAction: settings.showRoute(route)
                        onClicked: settings.showRoute(route)
                        Keys.onReturnPressed: settings.showRoute(route)
                        Keys.onEnterPressed: settings.showRoute(route)
                        Keys.onUpPressed: settings.focusMenuEntry(index - 1, Qt.TabFocusReason)
                        Keys.onDownPressed: settings.focusMenuEntry(index + 1, Qt.TabFocusReason)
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
        focusHighlightedEntry()
    }
}
