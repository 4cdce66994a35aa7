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

            Rectangle {
                objectName: "card"
                anchors { fill: parent; margins: 4 }
                radius: 4
                color: row.chosen ? "#2196f3" : "#607d8b"

                Text {
                    textFormat: Text.PlainText
                    anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
                    text: row.name
                    color: "black"
                    font.pixelSize: 16
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: audioDevicesState.select(row.index)
                }
            }
        }
    }
}
