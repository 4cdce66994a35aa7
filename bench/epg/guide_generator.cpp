// Writes a reference guide for the load benchmark: 1000 channels, 14 days of
// 24 programmes a day each, with descriptions, umlauts and entities.
// Usage: epg_guide_generator <output file> [channels] [days]

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace {
// These strings go into the XML as they stand, so markup characters must already be entities: a
// bare & or < here would make the guide malformed. The index below is taken modulo 10, the number
// of entries, so change both together.
const char *const titles[] = {
    "Nachrichten &amp; Wetter", "Tatort: Der Fall Müller", "Die Sendung mit der Maus", "Fußball – Bundesliga live",
    "Gärten der Welt", "Börse am Abend", "Kochen mit Jürgen", "Tiere vor der Kamera", "Spätnachrichten",
    "Dokumentation: Die Alpen &lt;Teil 2&gt;",
};
// Adjacent literals join, which makes three descriptions, matching the modulo 3 below.
const char *const descriptions[] = {
    "Ein Überblick über die Ereignisse des Tages: Politik, Wirtschaft &amp; Kultur, mit Berichten aus Köln, "
    "München und Zürich.",
    "Kommissarin Öztürk ermittelt. &quot;Wer hat den Schlüssel?&quot; fragt sie sich, als ein Zeuge plötzlich "
    "verschwindet und die Spur nach Düsseldorf führt.",
    "Lach- und Sachgeschichten für Kinder: Heute geht es um Brücken, Bäume und die Frage, warum der Himmel "
    "blau ist. Mit Elefant und Ente.",
};
} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output file> [channels] [days]\n", argv[0]);
        return 2;
    }
    // atoi gives 0 for text that is not a number, and the loops then write no channels or
    // programmes.
    const int channels = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int days = argc > 3 ? std::atoi(argv[3]) : 14;
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    QTextStream out(&file);
    // Must agree with the encoding named in the XML declaration written next.
    out.setEncoding(QStringConverter::Utf8);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
           "<tv generator-info-name=\"epg_guide_generator\">\n";
    for (int c = 1; c <= channels; ++c) {
        out << "  <channel id=\"" << c << "\">\n    <display-name>Kanal " << c << " – Österreich</display-name>\n"
            << "    <url>http://127.0.0.1:8090/live/" << c << ".ts</url>\n"
            << "    <icon src=\"iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\"/>\n"
            << "  </channel>\n";
    }
    // Starts at today's midnight, so the same arguments give different times on another day.
    const QDateTime first(QDate::currentDate(), QTime(0, 0));
    for (int c = 1; c <= channels; ++c) {
        // One slot is one hour: 14 days make 336 slots per channel, or 336,000 programmes for 1000
        // channels. Channel 1 at slot 0 takes titles[1] and descriptions[1], as 7 % 3 is 1.
        for (int slot = 0; slot < days * 24; ++slot) {
            // Widened before multiplying, so that a large slot number cannot overflow int.
            const QDateTime start = first.addSecs(qint64(slot) * 3600);
            const QString zone = QStringLiteral(" +0100");
            out << "  <programme start=\"" << start.toString(QStringLiteral("yyyyMMddHHmmss")) << zone
                << "\" stop=\"" << start.addSecs(3600).toString(QStringLiteral("yyyyMMddHHmmss")) << zone
                << "\" channel=\"" << c << "\">\n"
                << "    <title lang=\"de\">" << titles[(c + slot) % 10] << " (" << slot << ")</title>\n"
                << "    <desc lang=\"de\">" << descriptions[(c * 7 + slot) % 3] << "</desc>\n"
                << "  </programme>\n";
        }
    }
    out << "</tv>\n";
    // Text still in the stream's buffer would otherwise be missing from the size printed below.
    out.flush();
    std::printf("%s: %lld bytes\n", argv[1], static_cast<long long>(file.size()));
    return 0;
}
