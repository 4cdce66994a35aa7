import QtQuick
import QtQuick.Controls
import Vistaro.Settings

// A page with one digit field of at most four digits. Nothing reads or
// stores what is typed; a new page starts empty.
Item {
    id: page

    Item {
        anchors { fill: parent; margins: 40 }

        TextField {
            id: field
            objectName: "preferencesField"
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 40 }
            focus: false
            inputMethodHints: Qt.ImhDigitsOnly
            Accessible.name: "Zahl, bis zu vier Ziffern"
            echoMode: TextInput.Normal
            placeholderText: ""
            color: "white"
            background: Rectangle {
                color: Qt.rgba(1, 1, 1, 0.08)
                border.color: field.activeFocus ? "white" : "grey"
                border.width: 1
                radius: 4
            }
            // Anything but digits is dropped, also from pasted text; at most
            // four digits are kept.
            onTextEdited: {
                const kept = digitFilter.apply(text, cursorPosition)
                if (kept.text !== text) {
                    text = kept.text
                    cursorPosition = kept.cursor
                }
            }
            DigitFilter {
                id: digitFilter
                maximumDigits: 4
            }
        }
    }
}
