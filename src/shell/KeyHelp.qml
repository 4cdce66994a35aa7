import QtQuick
import QtQuick.Controls

// The page of the program's keys, opened with F1 over the playback; Escape
// or F1 closes it.
Rectangle {
    id: page

    color: Qt.rgba(0, 0, 0, 0.9)
    focus: true
    Accessible.role: Accessible.Pane
    Accessible.name: "Tastenkürzel"

    function close() {
        if (page.StackView.view)
            page.StackView.view.pop()
    }

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Escape || event.key === Qt.Key_F1) {
            event.accepted = true
            page.close()
        }
    }

    ListModel {
        id: keys
        ListElement { section: "Wiedergabe"; keyName: "Pfeil hoch"; action: "Nächster Sender" }
        ListElement { section: "Wiedergabe"; keyName: "Pfeil runter"; action: "Vorheriger Sender" }
        ListElement { section: "Wiedergabe"; keyName: "0 bis 9"; action: "Sender nach seiner Nummer wählen" }
        ListElement { section: "Wiedergabe"; keyName: "+ und −"; action: "Lauter und leiser" }
        ListElement { section: "Wiedergabe"; keyName: "M"; action: "Ton aus und wieder ein" }
        ListElement { section: "Wiedergabe"; keyName: "Esc"; action: "Vollbild beenden" }
        ListElement { section: "Wiedergabe"; keyName: "E"; action: "Einstellungen öffnen" }
        ListElement { section: "Wiedergabe"; keyName: "G oder Rechtsklick"; action: "Programmübersicht öffnen" }
        ListElement { section: "Wiedergabe"; keyName: "F1"; action: "Diese Übersicht öffnen und schließen" }
        ListElement { section: "Wiedergabe"; keyName: "Rücktaste"; action: "Zurück zum Sender davor" }
        ListElement { section: "Wiedergabe"; keyName: "F"; action: "Vollbild ein und aus" }
        ListElement { section: "Wiedergabe"; keyName: "S"; action: "Sender zu den Favoriten, oder wieder heraus" }
        ListElement { section: "Einstellungen"; keyName: "Tab und Umschalt+Tab"; action: "Zum nächsten und zum vorigen Bedienelement" }
        ListElement { section: "Einstellungen"; keyName: "Pfeiltasten"; action: "Im Menü und in Listen bewegen" }
        ListElement { section: "Einstellungen"; keyName: "Eingabe oder Leertaste"; action: "Auswählen und drücken" }
        ListElement { section: "Einstellungen"; keyName: "Strg+Pfeil hoch und runter"; action: "Sender in der Senderliste verschieben" }
        ListElement { section: "Einstellungen"; keyName: "Esc"; action: "Einstellungen schließen" }
        ListElement { section: "Programmübersicht"; keyName: "Pfeiltasten"; action: "Zur Sendung daneben, davor und danach" }
        ListElement { section: "Programmübersicht"; keyName: "Bild auf und Bild ab"; action: "Eine Seite Sender nach oben und unten" }
        ListElement { section: "Programmübersicht"; keyName: "Eingabe oder Doppelklick"; action: "Zu diesem Sender schalten" }
        ListElement { section: "Programmübersicht"; keyName: "Esc oder G"; action: "Schließen" }
        ListElement { section: "Programmübersicht"; keyName: "Tab"; action: "Zwischen allen Sendern und den Favoriten wechseln" }
    }

    ListView {
        id: list
        objectName: "keyList"
        anchors { fill: parent; margins: 60 }
        model: keys
        interactive: false
        spacing: 8
        header: Text {
            textFormat: Text.PlainText
            bottomPadding: 24
            text: "Tastenkürzel"
            color: "white"
            font { pixelSize: 28; bold: true }
        }
        section.property: "section"
        section.delegate: Text {
            required property string section
            textFormat: Text.PlainText
            topPadding: 16
            bottomPadding: 4
            text: section
            color: "#81d4fa"
            font { pixelSize: 20; bold: true }
        }
        delegate: Row {
            required property string keyName
            required property string action
            spacing: 24
            Accessible.role: Accessible.StaticText
            Accessible.name: keyName + ": " + action
            Text {
                textFormat: Text.PlainText
                width: 300
                text: parent.keyName
                color: "#ffb74d"
                font.pixelSize: 18
                Accessible.ignored: true
            }
            Text {
                textFormat: Text.PlainText
                text: parent.action
                color: "white"
                font.pixelSize: 18
                Accessible.ignored: true
            }
        }
    }

    Component.onCompleted: forceActiveFocus()
}
