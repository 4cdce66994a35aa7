import QtQuick
import QtQuick.Controls
import Vistaro.Data
import Vistaro.Guide

// The program's window as far as the guide is concerned: a page stack over
// the playback (here a still colour), into which the guide is pushed as the
// root component does. The baseline page is pushed the same way: a full
// page that changes one colour per key press, the least a frame can cost.
ApplicationWindow {
    id: window

    required property ChannelList channels
    required property int playingNumber

    width: 1280
    height: 720
    visible: true
    title: "guide_view_bench"
    color: "black"

    readonly property bool busy: pages.busy
    readonly property Item page: pages.depth > 1 ? pages.currentItem : null

    Component {
        id: guidePage
        GuideView {
            onCloseRequested: pages.pop()
        }
    }

    Component {
        id: baselinePage
        Rectangle {
            property int presses: 0
            color: presses % 2 ? "#263238" : "#37474f"
            focus: true
            Keys.onPressed: (event) => { ++presses; event.accepted = true }
            Text {
                anchors.centerIn: parent
                text: "Baseline " + parent.presses
                color: "white"
                font.pixelSize: 22
            }
            Component.onCompleted: forceActiveFocus()
        }
    }

    function openGuide() {
        pages.push(guidePage, { channels: window.channels, playingNumber: window.playingNumber })
    }

    function openBaseline() {
        pages.push(baselinePage)
    }

    function closePage() {
        pages.pop()
    }

    StackView {
        id: pages
        anchors.fill: parent
        initialItem: Rectangle { color: "#102030" }
    }
}
