import QtQuick
import QtQuick.Controls
import Vistaro.Data

// What both channel order editors share: the list, its name for screen
// readers, and the keys. Without a mouse, Up and Down move the frame and
// Ctrl+Up / Ctrl+Down move its channel.
ListView {
    id: list

    required property ChannelList channels
    required property PreferenceStore preferences

    // The channel in row `from` is to be moved one place up (`step` -1) or
    // down (1); the editor tells its state.
    signal moveRequested(int from, int step)

    topMargin: 20
    bottomMargin: 20
    leftMargin: 20
    rightMargin: 20
    spacing: 5
    clip: true
    activeFocusOnTab: true
    keyNavigationEnabled: true
    Accessible.role: Accessible.List
    Accessible.name: "Senderliste"

    // Moves the framed channel; the frame goes with it.
    function moveCurrent(step) {
        const from = currentIndex
        const to = from + step
        if (from < 0 || to < 0 || to >= count)
            return
        moveRequested(from, step)
        currentIndex = to
    }
    Keys.onUpPressed: (event) => {
        if (event.modifiers & Qt.ControlModifier)
            moveCurrent(-1)
        else
            decrementCurrentIndex()
    }
    Keys.onDownPressed: (event) => {
        if (event.modifiers & Qt.ControlModifier)
            moveCurrent(1)
        else
            incrementCurrentIndex()
    }
}
