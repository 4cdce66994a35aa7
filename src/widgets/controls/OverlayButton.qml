import QtQuick
import QtQuick.Controls

// A white symbol button of the overlay, with an optional tooltip. Its name
// is what a screen reader says for the symbol.
AbstractButton {
    id: button

    required property string iconSource
    required property real iconSize
    required property string accessibleName
    property string toolTip: ""

    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.description: toolTip
    Accessible.onPressAction: button.clicked()

    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    padding: 4
    implicitWidth: iconSize + leftPadding + rightPadding
    implicitHeight: iconSize + topPadding + bottomPadding

    contentItem: Image {
        Accessible.ignored: true
        source: button.iconSource
        sourceSize: Qt.size(button.iconSize, button.iconSize)
        fillMode: Image.PreserveAspectFit
    }

    // A tooltip of its own: the shared one guesses rich text, and the text
    // here is a channel name from the guide.
    ToolTip {
        id: tip
        objectName: "toolTip"
        text: button.toolTip
        visible: button.toolTip !== "" && button.hovered
        delay: 500
        contentItem: Text {
            text: tip.text
            textFormat: Text.PlainText
            font: tip.font
            wrapMode: Text.Wrap
            color: tip.palette.toolTipText
        }
    }
}
