import QtQuick
import QtQuick.Controls

// A transient one-line message at the bottom of the window; shown while
// `text` is not empty.
Popup {
    id: notice

    property string text

    parent: Overlay.overlay
    visible: text !== ""
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height - 24 : 0
    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    padding: 12

    background: Rectangle {
        color: "#323232"
        radius: 4
    }

    contentItem: Text {
        textFormat: Text.PlainText
        text: notice.text
        color: "white"
        font.pixelSize: 14
    }
}
