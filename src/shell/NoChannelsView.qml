import QtQuick
import QtQuick.Controls

// Shown when the guide gave no channels; the button leads to the diagnosis.
Column {
    id: view

    required property string supportEmail
    signal diagnosisRequested()

    Text {
        textFormat: Text.PlainText
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Es konnten keine Kanäle für Ihren Standort gefunden werden."
        color: "white"
        font.pixelSize: 24
    }
    Item { width: 1; height: 10 }
    Text {
        textFormat: Text.PlainText
        anchors.horizontalCenter: parent.horizontalCenter
        horizontalAlignment: Text.AlignHCenter
        text: "Wenn Sie sich an einem durch die Korvana GmbH versorgten Standort befinden und diese Meldung sehen,\n"
              + "senden Sie uns bitte eine Mail an " + view.supportEmail
        color: "grey"
        font.pixelSize: 14
    }
    Item { width: 1; height: 40 }
    Button {
        id: diagnosisButton
        anchors.horizontalCenter: parent.horizontalCenter
        width: 300
        height: 30
        text: "Diagnose anzeigen"
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: clicked()
        onClicked: view.diagnosisRequested()
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        Component.onCompleted: forceActiveFocus()
    }
}
