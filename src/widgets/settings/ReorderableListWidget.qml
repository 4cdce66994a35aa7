import QtQuick
import QtQuick.Controls
import Vistaro.Data
import Vistaro.Settings

// Channel order editor in which rows are dragged to their new place: a
// press anywhere on a row followed by a move starts the drag.
ListView {
    id: editor

    required property ChannelList channels
    required property PreferenceStore preferences

    readonly property int rowHeight: 48

    // The gap nearest to a point of the list (content coordinates) in the
    // list as it was before the drag: 0 above the first row, count below the last.
    function dropPosition(contentY) {
        const gap = Math.ceil((contentY - rowHeight / 2) / (rowHeight + spacing))
        return Math.max(0, Math.min(gap, count))
    }

    topMargin: 20
    bottomMargin: 20
    leftMargin: 20
    rightMargin: 20
    spacing: 5
    clip: true
    model: editorState.widgets
    ScrollBar.vertical: ScrollBar {}

    ReorderableListWidgetState {
        id: editorState
        channels: editor.channels
        preferences: editor.preferences
    }

    delegate: Item {
        id: row
        required property int index
        required property var modelData

        objectName: "row_" + modelData.key
        width: ListView.view.width - editor.leftMargin - editor.rightMargin
        height: editor.rowHeight
        z: dragArea.dragging ? 1 : 0

        Rectangle {
            id: card
            width: row.width
            height: row.height
            color: row.modelData.color

            Text {
                textFormat: Text.PlainText
                anchors { left: parent.left; leftMargin: 16; right: parent.right; verticalCenter: parent.verticalCenter }
                text: row.modelData.name
                color: "black"
                font.pixelSize: 16
                elide: Text.ElideRight
            }
        }

        MouseArea {
            id: dragArea
            property bool dragging: false

            anchors.fill: parent
            preventStealing: true
            drag.target: card
            drag.axis: Drag.YAxis
            drag.threshold: 0

            onPressed: dragging = false
            onPositionChanged: if (pressed) dragging = true
            onReleased: (mouse) => {
                if (!dragging) {
                    card.y = 0
                    return
                }
                dragging = false
                const point = dragArea.mapToItem(editor.contentItem, mouse.x, mouse.y)
                editorState.onReorder(row.index, editor.dropPosition(point.y))
            }
        }
    }
}
