import QtQuick
import QtQuick.Controls
import Vistaro.Data
import Vistaro.Guide

// The program's window as far as the guide is concerned: a page stack over
// the playback (here a still colour), into which the guide is pushed as the
// root component does. The baseline pages are pushed the same way: a full
// page that changes one colour per key press, the least a frame can cost,
// and a plain list for the wheel.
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

    // A plain list as long as the guide, scrolled by the wheel as the guide
    // is: what the list and the render loop cost without the guide's work.
    Component {
        id: baselineList
        ListView {
            objectName: "baselineRows"
            model: 1000
            reuseItems: true
            cacheBuffer: 0
            delegate: Rectangle {
                required property int index
                width: ListView.view.width
                height: 44
                color: index % 2 ? "#263238" : "#37474f"
                Text {
                    anchors { fill: parent; leftMargin: 10 }
                    verticalAlignment: Text.AlignVCenter
                    renderType: Text.NativeRendering
                    text: "Row " + (parent.index + 1)
                    color: "white"
                    font.pixelSize: 16
                }
            }
            Component.onCompleted: positionViewAtIndex(500, ListView.Center)
        }
    }

    function openBaselineList() {
        pages.push(baselineList)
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
