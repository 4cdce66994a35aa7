import QtQuick
import QtQuick.Controls

// A white symbol button of the overlay, with an optional tooltip.
AbstractButton {
    id: button

    required property string iconSource
    required property real iconSize
    property string toolTip: ""

    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    padding: 4
    implicitWidth: iconSize + leftPadding + rightPadding
    implicitHeight: iconSize + topPadding + bottomPadding

    contentItem: Image {
        source: button.iconSource
        sourceSize: Qt.size(button.iconSize, button.iconSize)
        fillMode: Image.PreserveAspectFit
    }

    ToolTip.text: button.toolTip
    ToolTip.visible: button.toolTip !== "" && button.hovered
    ToolTip.delay: 500
}
