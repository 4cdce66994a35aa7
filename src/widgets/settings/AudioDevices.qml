import QtQuick
import QtQuick.Controls
import Vistaro.Data
import Vistaro.Media
import Vistaro.Settings

// The audio output page: one card per output device of the engine, the
// stored one highlighted; a tap plays on that device.
Rectangle {
    id: page

    required property MediaPlayer player
    required property PreferenceStore preferences

    color: "black"

    ListView {
        id: list
        objectName: "deviceList"
        anchors.fill: parent
        clip: true
        // The keyboard: Tab lands on the chosen device, Up and Down move,
        // Enter or Space plays on the device with the frame.
        activeFocusOnTab: true
        keyNavigationEnabled: true
        onActiveFocusChanged: {
            if (activeFocus)
                currentIndex = Math.max(0, audioDevicesState.chosenRow())
        }
        Keys.onReturnPressed: audioDevicesState.select(currentIndex)
        Keys.onEnterPressed: audioDevicesState.select(currentIndex)
        Keys.onSpacePressed: audioDevicesState.select(currentIndex)
        Accessible.role: Accessible.List
        Accessible.name: "Audiogeräte"

        model: AudioDevicesState {
            id: audioDevicesState
            player: page.player
            preferences: page.preferences
        }

        delegate: Item {
            id: row
            required property int index
            // The row's model object: its roles follow every repaint of the list.
            required property var model
            readonly property string name: model.name
            readonly property bool chosen: model.chosen

            objectName: "device_" + index
            width: ListView.view.width
            height: 64

            Accessible.role: Accessible.RadioButton
            Accessible.name: row.name
            Accessible.checkable: true
            Accessible.checked: row.chosen
            Accessible.onPressAction: audioDevicesState.select(row.index)
            Accessible.onToggleAction: audioDevicesState.select(row.index)

            Rectangle {
                objectName: "card"
                anchors { fill: parent; margins: 4 }
                radius: 4
                color: row.chosen ? "#2196f3" : "#607d8b"

                Text {
                    textFormat: Text.PlainText
                    Accessible.ignored: true
                    anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
                    text: row.name
                    color: "black"
                    font.pixelSize: 16
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: audioDevicesState.select(row.index)
                }

                FocusFrame { shown: row.ListView.isCurrentItem && list.activeFocus }
            }
        }
    }
}
