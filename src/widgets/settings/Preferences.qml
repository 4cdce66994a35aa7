import QtQuick
import QtQuick.Controls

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
            maximumLength: 4
            inputMethodHints: Qt.ImhDigitsOnly
            echoMode: TextInput.Normal
            placeholderText: ""
            color: "white"
            background: Rectangle {
                color: Qt.rgba(1, 1, 1, 0.08)
                border.color: field.activeFocus ? "white" : "grey"
                border.width: 1
                radius: 4
            }
            // Anything but digits is dropped, also from pasted text.
            onTextEdited: {
                const digits = text.replace(/[^0-9]/g, "")
                if (digits !== text)
                    text = digits
            }
        }
    }
}
