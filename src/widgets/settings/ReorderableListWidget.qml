import QtQuick
import QtQuick.Controls
import Vistaro.Settings

// Channel order editor in which rows are dragged to their new place: a
// press anywhere on a row followed by a move starts the drag.
ChannelOrderList {
    id: editor

    readonly property int rowHeight: 48

    // The gap nearest to a point of the list (content coordinates) in the
    // list as it was before the drag: 0 above the first row, count below the last.
    function dropPosition(contentY) {
        const gap = Math.ceil((contentY - rowHeight / 2) / (rowHeight + spacing))
        return Math.max(0, Math.min(gap, count))
    }

    model: editorState.widgets
    ScrollBar.vertical: ScrollBar {}
    // The state takes the gap to move to: below the next row when moving down.
    onMoveRequested: (from, step) => editorState.onReorder(from, step > 0 ? from + 2 : from - 1)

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

        Accessible.role: Accessible.ListItem
        Accessible.name: row.modelData.name
        Accessible.description: "Mit Strg+Pfeil hoch oder runter verschieben"
        Accessible.selected: ListView.isCurrentItem

        Rectangle {
            id: card
            width: row.width
            height: row.height
            color: row.modelData.color

            FocusFrame { shown: row.ListView.isCurrentItem && editor.activeFocus }

            Text {
                textFormat: Text.PlainText
                Accessible.ignored: true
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
