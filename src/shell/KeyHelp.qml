import QtQuick
import QtQuick.Controls

// The page of the program's keys, opened with F1 over the playback; Escape
// or F1 closes it. The list scrolls (arrows, Page Up and Down, Home, End,
// the wheel) whenever it is taller than the window; every line exists, so
// a screen reader finds them all.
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

    readonly property int margin: Math.round(Math.max(24, Math.min(60, width / 20)))
    // An arrow key moves the list by about a line.
    readonly property int lineStep: 34

    Keys.onPressed: (event) => {
        switch (event.key) {
        case Qt.Key_Escape:
        case Qt.Key_F1: page.close(); break
        case Qt.Key_Up: list.scrollBy(-page.lineStep); break
        case Qt.Key_Down: list.scrollBy(page.lineStep); break
        case Qt.Key_PageUp: list.scrollBy(-list.pageStep); break
        case Qt.Key_PageDown: list.scrollBy(list.pageStep); break
        case Qt.Key_Home: list.scrollBy(-list.contentHeight); break
        case Qt.Key_End: list.scrollBy(list.contentHeight); break
        default: return
        }
        event.accepted = true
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
        ListElement { section: "Wiedergabe"; keyName: "Strg+F"; action: "Programmübersicht öffnen und einen Sender nach dem Namen suchen" }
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
        ListElement { section: "Programmübersicht"; keyName: "Buchstaben und Ziffern"; action: "Sender nach dem Namen suchen: es bleiben die Sender, deren Name das Getippte enthält" }
        ListElement { section: "Programmübersicht"; keyName: "Rücktaste"; action: "Den letzten Buchstaben der Suche löschen" }
        ListElement { section: "Programmübersicht"; keyName: "Esc"; action: "Die Suche löschen; ohne Suche: schließen" }
        ListElement { section: "Programmübersicht"; keyName: "G"; action: "Schließen, solange nichts getippt ist; nach Strg+F ein Buchstabe wie die anderen" }
        ListElement { section: "Programmübersicht"; keyName: "Strg+F"; action: "Die Suche aktivieren: G ist dann ein Buchstabe, auch als erster" }
        ListElement { section: "Programmübersicht"; keyName: "Tab"; action: "Zwischen allen Sendern und den Favoriten wechseln" }
    }

    Text {
        id: title
        anchors { left: parent.left; top: parent.top; leftMargin: page.margin; topMargin: page.margin }
        textFormat: Text.PlainText
        text: "Tastenkürzel"
        color: "white"
        font { pixelSize: 28; bold: true }
    }
    Text {
        objectName: "keyListHint"
        anchors { right: parent.right; baseline: title.baseline; rightMargin: page.margin }
        visible: list.contentHeight > list.height
        textFormat: Text.PlainText
        text: "Blättern: Pfeiltasten, Bild auf und ab, Mausrad"
        color: "#90a4ae"
        font.pixelSize: 16
        Accessible.ignored: true
    }

    Flickable {
        id: list
        objectName: "keyList"
        anchors { left: parent.left; right: parent.right; top: title.bottom; bottom: parent.bottom
                  leftMargin: page.margin; rightMargin: page.margin; topMargin: 8; bottomMargin: page.margin / 2 }
        contentWidth: width
        contentHeight: lines.height
        clip: true
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        // A screen less a line, so that the line at the edge is read again.
        readonly property real pageStep: Math.max(page.lineStep, height - page.lineStep)

        function scrollBy(pixels) {
            contentY = Math.max(0, Math.min(contentHeight - height, contentY + pixels))
        }

        // A notch of the wheel moves three lines at once, a touchpad by its
        // own distance, as in the programme guide.
        WheelHandler {
            acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
            onWheel: (event) => list.scrollBy(event.pixelDelta.y !== 0 ? -event.pixelDelta.y
                                                                        : -event.angleDelta.y / 120 * 3 * page.lineStep)
        }

        ScrollBar.vertical: ScrollBar {
            policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        Column {
            id: lines
            width: list.width - 24 // room for the scroll bar
            spacing: 8

            Repeater {
                model: keys
                delegate: Column {
                    id: entry
                    required property int index
                    required property string section
                    required property string keyName
                    required property string action
                    width: lines.width

                    Text {
                        visible: entry.index === 0 || keys.get(entry.index - 1).section !== entry.section
                        textFormat: Text.PlainText
                        topPadding: 16
                        bottomPadding: 4
                        text: entry.section
                        color: "#81d4fa"
                        font { pixelSize: 20; bold: true }
                    }
                    Row {
                        objectName: "keyRow_" + entry.index
                        spacing: 24
                        Accessible.role: Accessible.StaticText
                        Accessible.name: entry.keyName + ": " + entry.action
                        Text {
                            id: keyText
                            textFormat: Text.PlainText
                            width: Math.min(300, entry.width * 0.32)
                            wrapMode: Text.Wrap
                            text: entry.keyName
                            color: "#ffb74d"
                            font.pixelSize: 18
                            Accessible.ignored: true
                        }
                        Text {
                            textFormat: Text.PlainText
                            width: entry.width - keyText.width - 24
                            wrapMode: Text.Wrap
                            text: entry.action
                            color: "white"
                            font.pixelSize: 18
                            Accessible.ignored: true
                        }
                    }
                }
            }
        }
    }

    Component.onCompleted: forceActiveFocus()
}
