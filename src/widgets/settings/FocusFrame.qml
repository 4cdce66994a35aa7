import QtQuick

// The mark of the control that has the keyboard: a white frame with a dark
// line inside, seen on dark and on light controls alike, around its parent
// while `shown` holds.
Rectangle {
    property bool shown: false

    Accessible.ignored: true
    anchors.fill: parent
    anchors.margins: -2
    color: "transparent"
    border { color: "white"; width: 2 }
    radius: 3
    visible: shown
    z: 1

    Rectangle {
        anchors { fill: parent; margins: 2 }
        color: "transparent"
        border { color: "#202020"; width: 1 }
        radius: 2
    }
}
