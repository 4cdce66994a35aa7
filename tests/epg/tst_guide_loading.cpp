#include "epg/epg_provider.h"
#include "epg/guide_text.h"
#include "epg_test_support.h"

#include <QTest>

namespace {
QString channel(const QString &idAttribute, const QString &name, const QString &extra = {})
{
    return QStringLiteral("<channel %1><display-name>%2</display-name><url>http://127.0.0.1/%2</url>"
                          "<icon src=\"aGk=\"/>%3</channel>")
        .arg(idAttribute, name, extra);
}

QString programme(const QString &channelAttribute, const QString &title, const QString &start = "20240301120000")
{
    return QStringLiteral("<programme start=\"%3\" stop=\"20240301130000\" %1>"
                          "<title>%2</title><desc>d</desc></programme>")
        .arg(channelAttribute, title, start);
}

QString guide(const QString &body)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n") + body + QStringLiteral("\n</tv>\n");
}

// "id name [title@start ...]" per channel, in list order.
QString summary(const Channels &channels)
{
    QStringList parts;
    for (const ChannelPtr &channel : channels) {
        QStringList programmes;
        for (const ProgramEntry &entry : channel->programs)
            programmes << entry.title + u'@' + entry.start.toString(QStringLiteral("yyyyMMddHHmmss"));
        parts << QStringLiteral("%1 %2 [%3]").arg(channel->id).arg(channel->name, programmes.join(u' '));
    }
    return parts.join(QStringLiteral("; "));
}

QString names(const Channels &channels)
{
    QStringList list;
    for (const ChannelPtr &channel : channels)
        list << channel->name;
    return list.join(u',');
}

const QString failure = QStringLiteral("<fails>");
} // namespace

class TestGuideLoading : public QObject {
    Q_OBJECT
private slots:
    void loadsDocument_data();
    void loadsDocument();
    void emptyGuideStoresEmptyOrder();
    void failedLoadStoresNothing();
    void failsWithoutOpenStore();
    void appliesSavedOrder_data();
    void appliesSavedOrder();
    void checksUtf8_data();
    void checksUtf8();
    void buildsDemoChannels();
};

void TestGuideLoading::loadsDocument_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("root without channels") << guide(programme("channel=\"1\"", "t")) << QString();
    QTest::newRow("channels sorted by id, at any depth")
        << guide(channel("id=\"2\"", "B") + "<group>" + channel("id=\"1\"", "A") + "</group>")
        << "1 A []; 2 B []";
    QTest::newRow("missing id is -1")
        << guide(channel("", "A") + programme("channel=\"-1\"", "x") + programme("", "none"))
        << "-1 A [x@20240301120000]";
    QTest::newRow("id not an integer is -1")
        << guide(channel("id=\"abc\"", "A") + programme("channel=\"abc\"", "y") + programme("channel=\"-1\"", "x"))
        << "-1 A [x@20240301120000]";
    QTest::newRow("id 05 is 5, matched by 5 only")
        << guide(channel("id=\"05\"", "A") + programme("channel=\"05\"", "no") + programme("channel=\"5\"", "yes"))
        << "5 A [yes@20240301120000]";
    QTest::newRow("channel without icon fails")
        << guide("<channel id=\"1\"><display-name>A</display-name><url>u</url></channel>") << failure;
    QTest::newRow("channel without display-name fails")
        << guide("<channel id=\"1\"><url>u</url><icon/></channel>") << failure;
    QTest::newRow("channel without url fails")
        << guide("<channel id=\"1\"><display-name>A</display-name><icon/></channel>") << failure;
    QTest::newRow("icon without src loads")
        << guide("<channel id=\"1\"><display-name>A</display-name><url>u</url><icon/></channel>") << "1 A []";
    QTest::newRow("icon with empty src loads")
        << guide("<channel id=\"1\"><display-name>A</display-name><url>u</url><icon src=\"\"/></channel>")
        << "1 A []";
    QTest::newRow("icon src not padded fails")
        << guide("<channel id=\"1\"><display-name>A</display-name><url>u</url><icon src=\"aGk\"/></channel>")
        << failure;
    QTest::newRow("icon src outside the alphabet fails")
        << guide("<channel id=\"1\"><display-name>A</display-name><url>u</url><icon src=\"a-k=\"/></channel>")
        << failure;
    QTest::newRow("icon src with padding inside fails")
        << guide("<channel id=\"1\"><display-name>A</display-name><url>u</url><icon src=\"a=k=\"/></channel>")
        << failure;
    QTest::newRow("matching programme without desc fails")
        << guide(channel("id=\"1\"", "A")
                 + "<programme channel=\"1\" start=\"20240301120000\" stop=\"20240301130000\"><title>t</title>"
                   "</programme>")
        << failure;
    QTest::newRow("matching programme without title fails")
        << guide(channel("id=\"1\"", "A")
                 + "<programme channel=\"1\" start=\"20240301120000\" stop=\"20240301130000\"><desc/></programme>")
        << failure;
    QTest::newRow("matching programme without stop fails")
        << guide(channel("id=\"1\"", "A")
                 + "<programme channel=\"1\" start=\"20240301120000\"><title>t</title><desc/></programme>")
        << failure;
    QTest::newRow("programme matching no channel is not examined")
        << guide(channel("id=\"1\"", "A") + "<programme channel=\"2\"/><programme/>") << "1 A []";
    QTest::newRow("zone offset ignored")
        << guide(channel("id=\"1\"", "A") + programme("channel=\"1\"", "x", "20240301120000 +0200"))
        << "1 A [x@20240301120000]";
    QTest::newRow("start of twelve digits fails")
        << guide(channel("id=\"1\"", "A") + programme("channel=\"1\"", "x", "202403011200")) << failure;
    QTest::newRow("start with a letter fails")
        << guide(channel("id=\"1\"", "A") + programme("channel=\"1\"", "x", "2024030112000x")) << failure;
    QTest::newRow("month 13 fails")
        << guide(channel("id=\"1\"", "A") + programme("channel=\"1\"", "x", "20241301120000")) << failure;
    QTest::newRow("programmes sorted by start, equal ids share them")
        << guide(channel("id=\"1\"", "A") + channel("id=\"1\"", "B") + programme("channel=\"1\"", "late", "20240301140000")
                 + programme("channel=\"1\"", "early", "20240301100000"))
        << "1 A [early@20240301100000 late@20240301140000]; 1 B [early@20240301100000 late@20240301140000]";
    QTest::newRow("U+008A becomes U+000B")
        << guide(channel("id=\"1\"", "A") + programme("channel=\"1\"", QStringLiteral("a\u008Ab")))
        << QStringLiteral("1 A [a\u000Bb@20240301120000]");
    QTest::newRow("text content joins CDATA and nested text, untrimmed")
        << guide("<channel id=\"1\"><display-name> A<![CDATA[<b>]]><i> x <j>y</j></i>\n</display-name>"
                 "<url>u</url><icon/></channel>")
        << "1  A<b> x y\n []";
    QTest::newRow("whitespace between child elements kept")
        << guide("<channel id=\"1\"><display-name><b>A</b> <b>B</b>\n</display-name><url>u</url><icon/></channel>")
        << "1 A B\n []";
    QTest::newRow("whitespace around CDATA in a title kept")
        << guide(channel("id=\"1\"", "A")
                 + "<programme channel=\"1\" start=\"20240301120000\" stop=\"20240301130000\">"
                   "<title>\n  <![CDATA[x]]>\n</title><desc/></programme>")
        << "1 A [\n  x\n@20240301120000]";
    QTest::newRow("whitespace kept in a title whose attribute holds \"/>\"")
        << guide(channel("id=\"1\"", "A")
                 + "<programme channel=\"1\" start=\"20240301120000\" stop=\"20240301130000\">"
                   "<title lang='/>'><b>x</b> <b>y</b></title><desc/></programme>")
        << "1 A [x y@20240301120000]";
    QTest::newRow("whitespace-only content kept")
        << guide("<channel id=\"1\"><display-name> </display-name><url>\t</url><icon/></channel>"
                 "<programme channel=\"1\" start=\"20240301120000\" stop=\"20240301130000\">"
                 "<title>\n</title><desc/></programme>")
        << "1   [\n@20240301120000]";
    QTest::newRow("entities decoded")
        << guide(channel("id=\"1\"", "&amp;&lt;&#228;&#x00FC;")) << QStringLiteral("1 &<äü []");
    QTest::newRow("first display-name counts, names are case-sensitive")
        << guide("<channel id=\"1\"><Display-name>X</Display-name><display-name>A</display-name>"
                 "<display-name>B</display-name><url>u</url><icon/></channel><tv:channel id=\"2\"/>")
        << "1 A []";
    QTest::newRow("doctype and comments allowed")
        << QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE tv SYSTEM \"xmltv.dtd\"><!-- c --><tv>")
               + channel("id=\"1\"", "A") + QStringLiteral("</tv><!-- end -->")
        << "1 A []";
    QString many;
    QString manySummary;
    for (int i = 1; i <= 100; ++i) {
        many += channel(QStringLiteral("id=\"%1\"").arg(i), QStringLiteral("C%1").arg(i))
                + programme(QStringLiteral("channel=\"%1\"").arg(i), QStringLiteral("P%1").arg(i));
        manySummary += QStringLiteral("%1%2 C%2 [P%2@20240301120000]").arg(i == 1 ? "" : "; ").arg(i);
    }
    QTest::newRow("many channels") << guide(many) << manySummary;
    QTest::newRow("many channels, a late one without icon fails")
        << guide(many + "<channel id=\"101\"><display-name>A</display-name><url>u</url></channel>") << failure;
    QTest::newRow("empty text fails") << QString() << failure;
    QTest::newRow("two root elements fail") << guide(channel("id=\"1\"", "A")) + "<tv/>" << failure;
    QTest::newRow("text after the root fails") << guide(channel("id=\"1\"", "A")) + "x" << failure;
    QTest::newRow("NUL character fails") << guide(channel("id=\"1\"", "A")) + QChar(0) + "<tv/>" << failure;
    QTest::newRow("mismatched end tag fails") << "<tv><channel></programme></tv>" << failure;
    QTest::newRow("unclosed element fails") << "<tv><channel>" << failure;
    QTest::newRow("two XML declarations fail")
        << "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><tv/>" << failure;
    QTest::newRow("two doctypes fail") << "<!DOCTYPE tv><!DOCTYPE tv><tv/>" << failure;
    QTest::newRow("HTML error page fails")
        << "<html><head><title>500</title></head><body><h1>Error</h1><hr><p>nginx</p></body></html>" << failure;
}

void TestGuideLoading::loadsDocument()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    TemporaryPreferences preferences;
    EpgProvider provider;
    if (expected == failure) {
        QVERIFY_THROWS_EXCEPTION(std::exception, provider.load(text));
        QCOMPARE(preferences.order(), QStringLiteral("<absent>"));
        return;
    }
    QCOMPARE(summary(provider.load(text)), expected);
}

void TestGuideLoading::emptyGuideStoresEmptyOrder()
{
    TemporaryPreferences preferences;
    preferences.store().setString("channel_order", "[4,5]");
    QVERIFY(EpgProvider().load(guide({})).isEmpty());
    QCOMPARE(preferences.order(), QStringLiteral("[]"));
}

void TestGuideLoading::failedLoadStoresNothing()
{
    TemporaryPreferences preferences;
    preferences.store().setString("channel_order", "[9,1]");
    const QString badLater = channel("id=\"1\"", "A") + channel("id=\"2\"", "B")
                             + "<channel id=\"3\"><display-name>C</display-name><url>u</url></channel>";
    QVERIFY_THROWS_EXCEPTION(std::exception, EpgProvider().load(guide(badLater)));
    QCOMPARE(preferences.order(), QStringLiteral("[9,1]"));
}

void TestGuideLoading::failsWithoutOpenStore()
{
    App::resetForTests();
    QVERIFY_THROWS_EXCEPTION(std::exception, EpgProvider().load(guide(channel("id=\"1\"", "A"))));
}

void TestGuideLoading::appliesSavedOrder_data()
{
    QTest::addColumn<QStringList>("guideNames"); // id is the leading number of the name
    QTest::addColumn<QString>("saved");          // "<absent>" for no stored key
    QTest::addColumn<QString>("expectedList");
    QTest::addColumn<QString>("expectedStored");
    QTest::addColumn<bool>("complains");

    const QStringList oneTwoThree{"3", "1", "2"};
    QTest::newRow("unknown removed, missing appended") << oneTwoThree << "[3,99,1]" << "3,1,2" << "[3,1,2]" << false;
    QTest::newRow("exact permutation kept, nothing stored") << oneTwoThree << "[2,3,1]" << "2,3,1" << "[2,3,1]" << false;
    QTest::newRow("JSON with blanks accepted")
        << QStringList{"-1", "2"} << "[ 2 , -1 ]" << "2,-1" << "[ 2 , -1 ]" << false;
    QTest::newRow("empty array means no order") << oneTwoThree << "[]" << "1,2,3" << "[1,2,3]" << false;
    QTest::newRow("empty text means no order") << oneTwoThree << "" << "1,2,3" << "[1,2,3]" << false;
    QTest::newRow("absent means no order") << oneTwoThree << "<absent>" << "1,2,3" << "[1,2,3]" << false;
    QTest::newRow("not JSON means no order") << oneTwoThree << "[3,1" << "1,2,3" << "[1,2,3]" << true;
    QTest::newRow("not an array means no order") << oneTwoThree << "{\"3\":1}" << "1,2,3" << "[1,2,3]" << true;
    QTest::newRow("fraction means no order") << oneTwoThree << "[3,1.5,2]" << "1,2,3" << "[1,2,3]" << true;
    QTest::newRow("3.0 is no id") << oneTwoThree << "[3.0,1,2]" << "1,2,3" << "[1,2,3]" << true;
    QTest::newRow("text means no order") << oneTwoThree << "[\"3\",1,2]" << "1,2,3" << "[1,2,3]" << true;
    QTest::newRow("null means no order") << oneTwoThree << "[null]" << "1,2,3" << "[1,2,3]" << true;
    QTest::newRow("each listing takes the next equal id")
        << QStringList{"3a", "1", "3b", "2"} << "[3,1,3,2]" << "3a,1,3b,2" << "[3,1,3,2]" << false;
    QTest::newRow("listing beyond the equal ids dropped")
        << oneTwoThree << "[3,1,3,2]" << "3,1,2" << "[3,1,2]" << false;
    QTest::newRow("equal id not listed enough appended")
        << QStringList{"3a", "1", "3b"} << "[3,1]" << "3a,1,3b" << "[3,1,3]" << false;
    QTest::newRow("no order keeps equal ids in guide order")
        << QStringList{"3b", "1", "3a"} << "<absent>" << "1,3b,3a" << "[1,3,3]" << false;
}

void TestGuideLoading::appliesSavedOrder()
{
    QFETCH(QStringList, guideNames);
    QFETCH(QString, saved);
    QFETCH(QString, expectedList);
    QFETCH(QString, expectedStored);
    QFETCH(bool, complains);

    TemporaryPreferences preferences;
    if (saved != QStringLiteral("<absent>"))
        preferences.store().setString("channel_order", saved);
    QString body;
    for (const QString &name : guideNames)
        body += channel(QStringLiteral("id=\"%1\"").arg(name.toLongLong() ? name.toLongLong() : name.chopped(1).toLongLong()), name);

    LogCapture log;
    QCOMPARE(names(EpgProvider().load(guide(body))), expectedList);
    QCOMPARE(preferences.order(), expectedStored);
    QCOMPARE(log.records.size(), complains ? 1 : 0);
}

void TestGuideLoading::checksUtf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("length"); // -1: rejected

    QTest::newRow("umlauts count as one") << QByteArray("K\xC3\xA4se M\xC3\xB6hre") << 10;
    QTest::newRow("outside the BMP counts two") << QByteArray("\xF0\x9F\x93\xBA") << 2;
    QTest::newRow("byte order mark counts") << QByteArray("\xEF\xBB\xBF<a/>") << 5;
    QTest::newRow("Latin-1 umlauts") << QByteArray("K\xE4se M\xF6hre") << -1;
    QTest::newRow("cut off at the end") << QByteArray("abc\xC3") << -1;
    QTest::newRow("overlong") << QByteArray("\xC0\xAF") << -1;
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << -1;
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << -1;
    const QByteArray straddling = QByteArray((1 << 20) - 1, 'a') + "\xE2\x82\xAC" + QByteArray(10, 'b');
    QTest::newRow("sequence across a slice end") << straddling << (1 << 20) - 1 + 1 + 10;
    QTest::newRow("bad byte after a slice end") << QByteArray(1 << 20, 'a') + "\xFF" << -1;
    QByteArray umlauts;
    for (int i = 0; i < 3 << 19; ++i)
        umlauts += "\xC3\xA4";
    QTest::newRow("large text of umlauts") << umlauts << (3 << 19);
    QTest::newRow("large text, bad byte near its end") << umlauts + "\xA4" "a" << -1;
    QTest::newRow("large text, bad byte near its start") << "\xA4" + umlauts << -1;
}

void TestGuideLoading::checksUtf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, length);
    const std::optional<GuideText> text = GuideText::fromUtf8(bytes);
    QCOMPARE(text ? int(text->length()) : -1, length);
}

void TestGuideLoading::buildsDemoChannels()
{
    const QDateTime before = QDateTime::currentDateTime();
    const Channels channels = EpgProvider::loadTestData();
    const QDateTime after = QDateTime::currentDateTime();

    QCOMPARE(channels.size(), 15);
    for (int i = 0; i < 15; ++i) {
        const Channel &channel = *channels.at(i);
        QCOMPARE(channel.id, i + 1);
        QCOMPARE(channel.name, QStringLiteral("Channel %1").arg(i + 1));
        QCOMPARE(channel.programs.size(), 10);
        QCOMPARE(channel.programs.first().start, channels.first()->programs.first().start);
        for (qsizetype j = 1; j < 10; ++j)
            QCOMPARE(channel.programs.at(j).start, channel.programs.at(j - 1).stop);
    }
    const QList<ProgramEntry> &last = channels.last()->programs;
    QCOMPARE(last.last().title, QStringLiteral("Show 15-10"));
    QVERIFY(last.first().start >= before.addSecs(-1800) && last.first().start <= after.addSecs(-1800));
    QCOMPARE(last.first().start.msecsTo(last.first().stop), 3600 * 1000);
    QCOMPARE(last.first().start.msecsTo(last.last().stop), 10 * 3600 * 1000);
    QVERIFY(last.at(0).start <= after && after < last.at(0).stop);
}

QTEST_GUILESS_MAIN(TestGuideLoading)
#include "tst_guide_loading.moc"
