/*
 * Feeds small hand-written XMLTV-like guides, as QString or as UTF-8 bytes, through the guide
 * loader and compares the channels, the error text and the stored settings with expected values.
 * Byte input passes GuideText::fromUtf8 before it reaches EpgProvider::load or parseGuide, while
 * the QString tests hand their text to load directly. Success is compared as one line of text made
 * from the channel list; failure is an exception whose description is searched. Tests about saved
 * state put channel_order or favourite_channels into the store first, load, and read them back,
 * because a load may rewrite both but a failed one must leave them alone.
 */
#include "epg/epg_provider.h"
#include "epg/guide_parser.h"
#include "epg/guide_text.h"
#include "xml/strict_xml_reader.h"
#include "epg_test_support.h"
#include "test_data.h"

#include <QTest>

namespace {
// The id comes in as a whole attribute, so a row can leave it out, misspell it or put other
// attributes before it. The name is used twice, in display-name and in url, and is not escaped, so
// rows may pass markup or entities in it. The arguments are filled in by one arg call, so a
// percent sign in one of them is not taken for a placeholder.
QString channel(const QString &idAttribute, const QString &name, const QString &extra = {})
{
    return QStringLiteral("<channel %1><display-name>%2</display-name><url>http://127.0.0.1/%2</url>"
                          "<icon src=\"aGk=\"/>%3</channel>")
        .arg(idAttribute, name, extra);
}

// The stop stays at 13:00 whatever start is passed. A programme given a start of 14:00 therefore
// ends before it begins, and the row that sorts programmes expects such a one to load.
QString programme(const QString &channelAttribute, const QString &title, const QString &start = "20240301120000")
{
    return QStringLiteral("<programme start=\"%3\" stop=\"20240301130000\" %1>"
                          "<title>%2</title><desc>d</desc></programme>")
        .arg(channelAttribute, title, start);
}

// The body begins on the third line of the document and is followed by a line end after the root,
// so a row that appends text to the result tests content after the root element.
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
        // The id is filled in first, then name and programmes together, so a percent sign in a
        // name cannot be replaced by the programme list. An untrimmed name shows up as extra
        // blanks: name " A" gives "1  A []".
        parts << QStringLiteral("%1 %2 [%3]").arg(channel->id).arg(channel->name, programmes.join(u' '));
    }
    return parts.join(QStringLiteral("; "));
}

// Used where ids alone are not enough: channels with equal ids, such as 3a and 3b, can be told
// apart by name only.
QString names(const Channels &channels)
{
    QStringList list;
    for (const ChannelPtr &channel : channels)
        list << channel->name;
    return list.join(u',');
}

// Marks a row that must throw. An empty string would not do, since it is the correct summary of a
// guide without channels, and a summary with channels starts with an id, so neither can be
// mistaken for this.
const QString failure = QStringLiteral("<fails>");
} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name with _data first,
// once, to build its rows. Tests that touch settings create their own TestData for every row, so
// they need no particular order among themselves.
class TestGuideLoading : public QObject {
    Q_OBJECT
private slots:
    void loadsDocument_data();
    void loadsDocument();
    void emptyGuideStoresEmptyOrder();
    void failedLoadStoresNothing();
    void rejectsMalformedDocument_data();
    void rejectsMalformedDocument();
    void readsWellFormedDocument_data();
    void readsWellFormedDocument();
    void limitsNesting_data();
    void limitsNesting();
    void syntaxFailuresNameTheGuide_data();
    void syntaxFailuresNameTheGuide();
    void capsKeptTexts_data();
    void capsKeptTexts();
    void keepsDescriptions_data();
    void keepsDescriptions();
    void repeatedDescriptionsKeepTheirText();
    void largeGuidesLoadLikeSmallOnes_data();
    void largeGuidesLoadLikeSmallOnes();
    void shortensQuotedInput_data();
    void shortensQuotedInput();
    void appliesSavedOrder_data();
    void appliesSavedOrder();
    void repairsFavourites_data();
    void repairsFavourites();
    void failedLoadKeepsFavourites();
    void checksUtf8_data();
    void checksUtf8();
    void buildsDemoChannels();
};

// Rows for guides passed as QString. The expected column holds either the summary or the failure
// mark; the reason for a failure is not compared here, only that the load throws.
void TestGuideLoading::loadsDocument_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("root without channels") << guide(programme("channel=\"1\"", "t")) << QString();
    QTest::newRow("channels sorted by id, at any depth")
        << guide(channel("id=\"2\"", "B") + "<group>" + channel("id=\"1\"", "A") + "</group>")
        << "1 A []; 2 B []";
    // The two defaults differ: a channel without an id gets -1, but a programme without a channel
    // attribute belongs to no channel, not to -1. That is why "none" is absent from the result.
    QTest::newRow("missing id is -1")
        << guide(channel("", "A") + programme("channel=\"-1\"", "x") + programme("", "none"))
        << "-1 A [x@20240301120000]";
    // Only the channel's id is turned into a number. The programme's "abc" does not become -1 as
    // well, so "y" stays out although channel and programme carry the same text.
    QTest::newRow("id not an integer is -1")
        << guide(channel("id=\"abc\"", "A") + programme("channel=\"abc\"", "y") + programme("channel=\"-1\"", "x"))
        << "-1 A [x@20240301120000]";
    // The channel's id is read as a number, and programmes are matched against the plain spelling
    // of that number. "05" becomes 5, and a programme must then say "5"; even "05" no longer
    // matches.
    QTest::newRow("id 05 is 5, matched by 5 only")
        << guide(channel("id=\"05\"", "A") + programme("channel=\"05\"", "no") + programme("channel=\"5\"", "yes"))
        << "5 A [yes@20240301120000]";
    // These three rows each leave out one of the children a channel needs. The icon element must
    // be there even though its src may be missing or empty, as the rows after them show.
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
    // Base64 comes in groups of four characters, so three without padding are refused, not
    // completed.
    QTest::newRow("icon src not padded fails")
        << guide("<channel id=\"1\"><display-name>A</display-name><url>u</url><icon src=\"aGk\"/></channel>")
        << failure;
    // The minus sign belongs to the URL variant of Base64, which is not accepted here.
    QTest::newRow("icon src outside the alphabet fails")
        << guide("<channel id=\"1\"><display-name>A</display-name><url>u</url><icon src=\"a-k=\"/></channel>")
        << failure;
    // The length is a correct four characters, so only the place of the first "=" can make this
    // fail.
    QTest::newRow("icon src with padding inside fails")
        << guide("<channel id=\"1\"><display-name>A</display-name><url>u</url><icon src=\"a=k=\"/></channel>")
        << failure;
    // The channel attribute matches, so the programme has to be complete. The same gap in a
    // programme that matches no channel goes unnoticed, see the row for programmes that are not
    // examined.
    QTest::newRow("matching programme without desc fails")
        << guide(channel("id=\"1\"", "A")
                 + "<programme channel=\"1\" start=\"20240301120000\" stop=\"20240301130000\"><title>t</title>"
                   "</programme>")
        << failure;
    // A desc inside the title counts as text of the title. Only a direct child of the programme
    // serves as its description, so this one has none.
    QTest::newRow("matching programme with a desc only inside its title fails")
        << guide(channel("id=\"1\"", "A")
                 + "<programme channel=\"1\" start=\"20240301120000\" stop=\"20240301130000\">"
                   "<title>t<desc>d</desc></title></programme>")
        << failure;
    QTest::newRow("matching programme without title fails")
        << guide(channel("id=\"1\"", "A")
                 + "<programme channel=\"1\" start=\"20240301120000\" stop=\"20240301130000\"><desc/></programme>")
        << failure;
    QTest::newRow("matching programme without stop fails")
        << guide(channel("id=\"1\"", "A")
                 + "<programme channel=\"1\" start=\"20240301120000\"><title>t</title><desc/></programme>")
        << failure;
    // The channel comes after its programme. Whether an incomplete programme matters is known only
    // once the channels are, so it may be neither dropped nor forgiven when it is first read.
    QTest::newRow("matching programme before its channel without title fails")
        << guide("<programme channel=\"1\" start=\"20240301120000\" stop=\"20240301130000\"><desc/></programme>"
                 + channel("id=\"1\"", "A"))
        << failure;
    // 18446744073709551616 is 2^64, which would wrap round to 0 in 64-bit arithmetic, and -0
    // equals 0 as a number. Both must stay unmatched, which holds only if the attribute is not
    // simply converted and compared as a number.
    QTest::newRow("id 0 matched by 0 only, not by -0 or a number beyond 64 bits")
        << guide(channel("id=\"0\"", "A") + programme("channel=\"-0\"", "no")
                 + programme("channel=\"18446744073709551616\"", "no") + programme("channel=\"0\"", "yes"))
        << "0 A [yes@20240301120000]";
    QString others; // attributes the guide does not use, before those it does
    for (int i = 1; i <= 20; ++i)
        others += QStringLiteral(" a%1=\"%1\"").arg(i);
    // The wanted attribute is the twenty-first of its element, after a1 to a20, so finding it must
    // not depend on its position or on a small number of attributes.
    QTest::newRow("attributes found among many others")
        << guide(channel(others + " id=\"7\"", "A") + programme(others + " channel=\"7\"", "x"))
        << "7 A [x@20240301120000]";
    // Neither programme has a start, a stop or any children, and the load still succeeds:
    // completeness is asked only of programmes that match a channel.
    QTest::newRow("programme matching no channel is not examined")
        << guide(channel("id=\"1\"", "A") + "<programme channel=\"2\"/><programme/>") << "1 A []";
    // The time is taken as written. 12:00:00 with +0200 stays 12:00:00 and is not converted to
    // 10:00:00 UTC.
    QTest::newRow("zone offset ignored")
        << guide(channel("id=\"1\"", "A") + programme("channel=\"1\"", "x", "20240301120000 +0200"))
        << "1 A [x@20240301120000]";
    QTest::newRow("start of twelve digits fails")
        << guide(channel("id=\"1\"", "A") + programme("channel=\"1\"", "x", "202403011200")) << failure;
    // Still fourteen characters long, so a check of the length alone would let it pass.
    QTest::newRow("start with a letter fails")
        << guide(channel("id=\"1\"", "A") + programme("channel=\"1\"", "x", "2024030112000x")) << failure;
    // Fourteen digits, but no calendar date: the fields are checked as a date as well as for their
    // form.
    QTest::newRow("month 13 fails")
        << guide(channel("id=\"1\"", "A") + programme("channel=\"1\"", "x", "20241301120000")) << failure;
    // The later programme is written first, so the order in the result must come from sorting.
    // Both channels with id 1 receive both programmes, and A stays before B because equal ids keep
    // the order of the guide.
    QTest::newRow("programmes sorted by start, equal ids share them")
        << guide(channel("id=\"1\"", "A") + channel("id=\"1\"", "B") + programme("channel=\"1\"", "late", "20240301140000")
                 + programme("channel=\"1\"", "early", "20240301100000"))
        << "1 A [early@20240301100000 late@20240301140000]; 1 B [early@20240301100000 late@20240301140000]";
    QTest::newRow("U+008A becomes U+000B")
        << guide(channel("id=\"1\"", "A") + programme("channel=\"1\"", QStringLiteral("a\u008Ab")))
        << QStringLiteral("1 A [a\u000Bb@20240301120000]");
    // The pieces " A", "<b>", " x ", "y" and the line end are joined as they stand. The two blanks
    // after the 1 are the separator of the summary and the blank that begins the name.
    QTest::newRow("text content joins CDATA and nested text, untrimmed")
        << guide("<channel id=\"1\"><display-name> A<![CDATA[<b>]]><i> x <j>y</j></i>\n</display-name>"
                 "<url>u</url><icon/></channel>")
        << "1  A<b> x y\n []";
    QTest::newRow("whitespace between child elements kept")
        << guide("<channel id=\"1\"><display-name><b>A</b> <b>B</b>\n</display-name><url>u</url><icon/></channel>")
        << "1 A B\n []";
    // The line ends and the indentation around the CDATA section belong to the title, so it
    // becomes line end, two blanks, x, line end.
    QTest::newRow("whitespace around CDATA in a title kept")
        << guide(channel("id=\"1\"", "A")
                 + "<programme channel=\"1\" start=\"20240301120000\" stop=\"20240301130000\">"
                   "<title>\n  <![CDATA[x]]>\n</title><desc/></programme>")
        << "1 A [\n  x\n@20240301120000]";
    // The "/>" inside the quotes must not be taken for the end of an empty element; the title
    // would then lose its content.
    QTest::newRow("whitespace kept in a title whose attribute holds \"/>\"")
        << guide(channel("id=\"1\"", "A")
                 + "<programme channel=\"1\" start=\"20240301120000\" stop=\"20240301130000\">"
                   "<title lang='/>'><b>x</b> <b>y</b></title><desc/></programme>")
        << "1 A [x y@20240301120000]";
    // A blank as name gives three blanks before the bracket: separator, name, separator. Text that
    // is nothing but whitespace still counts as present, so the required children are not missing.
    QTest::newRow("whitespace-only content kept")
        << guide("<channel id=\"1\"><display-name> </display-name><url>\t</url><icon/></channel>"
                 "<programme channel=\"1\" start=\"20240301120000\" stop=\"20240301130000\">"
                 "<title>\n</title><desc/></programme>")
        << "1   [\n@20240301120000]";
    QTest::newRow("entities decoded")
        << guide(channel("id=\"1\"", "&amp;&lt;&#228;&#x00FC;")) << QStringLiteral("1 &<äü []");
    // Display-name with a capital is another element and is ignored, so A is the first real name
    // and B comes too late. The tv:channel has no children and would fail the load if it were
    // taken for a channel.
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
    // Number 7 adds "; 7 C7 [P7@20240301120000]" to the expected text, and only the first entry
    // has no separator. Ids run past 9, so sorting them as text would put 10 before 2 and break
    // the comparison.
    for (int i = 1; i <= 100; ++i) {
        many += channel(QStringLiteral("id=\"%1\"").arg(i), QStringLiteral("C%1").arg(i))
                + programme(QStringLiteral("channel=\"%1\"").arg(i), QStringLiteral("P%1").arg(i));
        manySummary += QStringLiteral("%1%2 C%2 [P%2@20240301120000]").arg(i == 1 ? "" : "; ").arg(i);
    }
    QTest::newRow("many channels") << guide(many) << manySummary;
    // A hundred good channels come first, so the fault is found late and has to undo the success
    // of everything before it.
    QTest::newRow("many channels, a late one without icon fails")
        << guide(many + "<channel id=\"101\"><display-name>A</display-name><url>u</url></channel>") << failure;
    QTest::newRow("empty text fails") << QString() << failure;
    QTest::newRow("two root elements fail") << guide(channel("id=\"1\"", "A")) + "<tv/>" << failure;
    QTest::newRow("text after the root fails") << guide(channel("id=\"1\"", "A")) + "x" << failure;
    // What precedes the NUL is a complete, loadable guide. A loader that took the NUL for the end
    // of the text would accept it, so the row shows that the whole string is read.
    QTest::newRow("NUL character fails") << guide(channel("id=\"1\"", "A")) + QChar(0) + "<tv/>" << failure;
    QTest::newRow("mismatched end tag fails") << "<tv><channel></programme></tv>" << failure;
    QTest::newRow("unclosed element fails") << "<tv><channel>" << failure;
    QTest::newRow("two XML declarations fail")
        << "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><tv/>" << failure;
    QTest::newRow("two doctypes fail") << "<!DOCTYPE tv><!DOCTYPE tv><tv/>" << failure;
    // Besides having the wrong root, the page leaves hr open, so its end tags no longer match and
    // it is not well-formed.
    QTest::newRow("HTML error page fails")
        << "<html><head><title>500</title></head><body><h1>Error</h1><hr><p>nginx</p></body></html>" << failure;
}

// One provider per row, on a store in which channel_order was not set. After a failure the key
// must still be absent, not merely empty.
void TestGuideLoading::loadsDocument()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    TestData data;
    EpgProvider provider(data.store());
    if (expected == failure) {
        // Accepts std::exception and everything derived from it, so the type and the text of the
        // error are left to other tests here.
        QVERIFY_THROWS_EXCEPTION(std::exception, provider.load(text));
        QCOMPARE(storedOrder(data.store()), QStringLiteral("<absent>"));
        return;
    }
    QCOMPARE(summary(provider.load(text)), expected);
}

// A guide without channels is a successful load, not a failure: it replaces the stored order by an
// empty one, although 4 and 5 were saved before.
void TestGuideLoading::emptyGuideStoresEmptyOrder()
{
    TestData data;
    data.store().setString("channel_order", "[4,5]");
    QVERIFY(EpgProvider(data.store()).load(guide({})).isEmpty());
    QCOMPARE(storedOrder(data.store()), QStringLiteral("[]"));
}

// Two good channels come before the third, which has no icon. Had the order been written while
// reading, or before the whole guide was accepted, the store would hold something other than
// "[9,1]".
void TestGuideLoading::failedLoadStoresNothing()
{
    TestData data;
    data.store().setString("channel_order", "[9,1]");
    const QString badLater = channel("id=\"1\"", "A") + channel("id=\"2\"", "B")
                             + "<channel id=\"3\"><display-name>C</display-name><url>u</url></channel>";
    QVERIFY_THROWS_EXCEPTION(std::exception, EpgProvider(data.store()).load(guide(badLater)));
    QCOMPARE(storedOrder(data.store()), QStringLiteral("[9,1]"));
}

// The text column is QByteArray because these documents test bytes. A bare string literal given to
// a row counts as a QString in Qt Test, hence the explicit QByteArray around rows that consist of
// one literal.
void TestGuideLoading::rejectsMalformedDocument_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("why"); // part of the failure description

    const QByteArray a = "<channel id=\"1\"><display-name>A</display-name><url>u</url><icon/></channel>";
    const auto tv = [&](const QByteArray &body) { return "<?xml version=\"1.0\"?>\n<tv>" + a + body + "</tv>"; };
    QTest::newRow("HTML page with &nbsp;")
        << QByteArray("<html><head><title>502</title></head><body><p>Bad&nbsp;Gateway</p></body></html>")
        << "undefined entity &nbsp; (line 1";
    // After "&" a name or "#" must follow. Here a blank does, which is reported as an invalid
    // name, not as an unknown entity.
    QTest::newRow("bare & in text") << tv("<x>Tom & Jerry</x>") << "invalid name";
    QTest::newRow("bare & in an attribute") << tv("<x a=\"Tom & Jerry\"/>") << "invalid name";
    QTest::newRow("< in an attribute") << tv("<x a=\"1<2\"/>") << "'<' in an attribute value";
    QTest::newRow("attribute twice") << tv("<x a=\"1\" a=\"2\"/>") << "attribute \"a\" given twice";
    QByteArray many;
    for (int i = 1; i <= 20; ++i)
        many += " a" + QByteArray::number(i) + "=\"\"";
    // The second a7 comes after a1 to a20, with thirteen attributes between the two, so comparing
    // neighbours would not find it.
    QTest::newRow("attribute twice among many") << tv("<x" + many + " a7=\"\"/>") << "attribute \"a7\" given twice";
    QTest::newRow("attributes without blank between") << tv("<x a=\"1\"b=\"2\"/>") << "missing whitespace";
    QTest::newRow("attribute without quotes") << tv("<x a=1/>") << "without quotes";
    QTest::newRow("&#0;") << tv("<x>a&#0;b</x>") << "character that XML does not allow";
    QTest::newRow("&#xFFFE;") << tv("<x>&#xFFFE;</x>") << "character that XML does not allow";
    // U+D800 is half of a surrogate pair and no character on its own, even when written as a
    // reference.
    QTest::newRow("lone surrogate reference") << tv("<x>&#xD800;</x>") << "character that XML does not allow";
    // One more than the last code point, U+10FFFF.
    QTest::newRow("reference beyond U+10FFFF") << tv("<x>&#x110000;</x>") << "character that XML does not allow";
    QTest::newRow("reference without ;") << tv("<x>&#65</x>") << "malformed character reference";
    QTest::newRow("upper-case X reference") << tv("<x>&#X41;</x>") << "malformed character reference";
    // The literal is split after the escape because a hexadecimal escape takes every hex digit
    // that follows, and "b" is one. Other rows split their literals for the same reason.
    QTest::newRow("U+000B as it arrived") << tv("<x>a\x0B" "b</x>") << "U+000B is not allowed";
    // The length is spelled out because a QByteArray made from a plain literal would end at the
    // NUL: three bytes of start tag, a, NUL, b and four bytes of end tag make 10.
    QTest::newRow("NUL character") << tv(QByteArray("<x>a\0b</x>", 10)) << "U+0000 is not allowed";
    // The three bytes are correct UTF-8, so the text passes fromUtf8 and must be refused by the
    // XML reader, which applies the narrower rule of XML.
    QTest::newRow("U+FFFF as UTF-8") << tv("<x>\xEF\xBF\xBF</x>") << "U+FFFF is not allowed";
    // Far into a text or a value, where it is passed over 16 bytes at a time.
    const QByteArray umlauts = QByteArray("\xC3\xA4\xE2\x80\x93\xF0\x9F\x93\xBA").repeated(4);
    // The umlauts string repeats nine bytes four times, 36 bytes in all, with characters of two,
    // three and four bytes. As 9 does not divide 16, the pattern lies differently in each step of
    // 16, and the valid characters must not hide the forbidden one after them.
    QTest::newRow("U+FFFF after other non-ASCII text") << tv("<x>" + umlauts + "\xEF\xBF\xBF</x>") << "U+FFFF is not allowed";
    // The element after the value is there so that plenty of input follows the fault, which then
    // does not sit at the end of the text.
    QTest::newRow("U+FFFE in an attribute value") << tv("<x a=\"" + umlauts + "\xEF\xBF\xBE\"/><and-more-after-it/>") << "U+FFFE is not allowed";
    QTest::newRow("bytes that are not UTF-8") << tv("<x>K\xE4se</x>") << "not UTF-8";
    QTest::newRow("name starting with a digit") << tv("<1x/>") << "invalid name";
    QTest::newRow("name starting with -") << tv("<x -a=\"1\"/>") << "invalid name";
    QTest::newRow("-- inside a comment") << tv("<!-- a -- b -->") << "\"--\" inside a comment";
    QTest::newRow("comment ending in --->") << tv("<!-- a --->") << "\"--\" inside a comment";
    QTest::newRow("]]> in text") << tv("<x>a]]>b</x>") << "\"]]>\" in text";
    // The closing tag of the root is swallowed by the open comment, so the comment is reported and
    // not the root element.
    QTest::newRow("unterminated comment") << tv("<!-- a") << "unterminated comment";
    QTest::newRow("unterminated CDATA") << tv("<![CDATA[ a") << "unterminated CDATA";
    QTest::newRow("unterminated start tag") << QByteArray("<tv><x a=\"1\"") << "unterminated";
    QTest::newRow("unterminated element") << QByteArray("<tv><channel>") << "unterminated element <channel>";
    QTest::newRow("end tag of another element") << tv("<x></y>") << "</y> where </x> belongs";
    QTest::newRow("blank after </") << tv("<x></ x>") << "invalid name";
    QTest::newRow("processing instruction named xml") << tv("<?xml version=\"1.0\"?>")
                                                      << "XML declaration not at the start";
    // The declaration is allowed at the very first character only; a single blank before it is
    // enough to refuse it. A byte order mark is the exception, as a row of well-formed documents
    // shows.
    QTest::newRow("declaration after a blank") << QByteArray(" <?xml version=\"1.0\"?><tv/>")
                                               << "XML declaration not at the start";
    QTest::newRow("declaration without version") << QByteArray("<?xml encoding=\"UTF-8\"?><tv/>") << "without version";
    QTest::newRow("standalone maybe") << QByteArray("<?xml version=\"1.0\" standalone=\"maybe\"?><tv/>")
                                      << "neither yes nor no";
    // This row and the three below take a finished document and append to it. A second element
    // gets a message of its own; text, CDATA and a doctype share one.
    QTest::newRow("text after the root") << tv("") + "x" << "content after the root element";
    QTest::newRow("second root") << tv("") + "<tv/>" << "a second root element";
    QTest::newRow("CDATA after the root") << tv("") + "<![CDATA[x]]>" << "content after the root element";
    QTest::newRow("doctype after the root") << tv("") + "<!DOCTYPE tv>" << "content after the root element";
    // Declaration and comment are fine in themselves, so the fault is noticed only at the end of
    // the text.
    QTest::newRow("no root") << QByteArray("<?xml version=\"1.0\"?>\n<!-- empty -->\n") << "no root element";
    QTest::newRow("only blanks") << QByteArray(" \n") << "no root element";
    QTest::newRow("tab in a public identifier") << QByteArray("<!DOCTYPE tv PUBLIC \"a\tb\" \"x.dtd\"><tv/>")
                                                << "public identifier";
    // The entity is declared properly, yet the declaration itself is refused. The text &nbsp; in
    // the root is not what the message names.
    QTest::newRow("entity declared in the doctype")
        << QByteArray("<!DOCTYPE tv [<!ENTITY nbsp \"&#160;\">]><tv>&nbsp;</tv>") << "document type definition";
    // A doctype that only points to an outside file is accepted, but does not make the entity
    // known: the load fails when the reference is met.
    QTest::newRow("undefined entity with an external doctype")
        << QByteArray("<!DOCTYPE tv SYSTEM \"xmltv.dtd\"><tv><x>&nbsp;</x></tv>") << "undefined entity &nbsp;";
    QTest::newRow("the fault's line is named") << QByteArray("<tv>\n<a>\n<b>&bogus;</b>\n</a></tv>")
                                               << "(line 3, byte 12)";
}

// A document that is not well-formed fails the whole load, says what and
// where, and leaves the stored order alone.
void TestGuideLoading::rejectsMalformedDocument()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, why);
    TestData data;
    data.store().setString("channel_order", "[9,1]");
    const std::optional<GuideText> guide = GuideText::fromUtf8(text);
    // No text came out of the check, which is right only for the row that expects "not UTF-8". For
    // the others this comparison fails the test instead of skipping them.
    if (!guide) {
        // Bytes that are not UTF-8 never reach the parser: it takes checked text only.
        QCOMPARE(why, QStringLiteral("not UTF-8"));
        return;
    }
    try {
        EpgProvider(data.store()).load(*guide);
        QFAIL("the document loaded");
    } catch (const std::exception &error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(why), error.what());
    }
    // Reached after the catch block. Guards the same rule as for guides with an incomplete
    // channel: the order saved earlier survives a failed load.
    QCOMPARE(storedOrder(data.store()), QStringLiteral("[9,1]"));
}

// The counterpart to the malformed documents: many rows stand just inside a limit that a row there
// oversteps, so a check made too strict fails here.
void TestGuideLoading::readsWellFormedDocument_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");

    // Hides the helper of the same name. It works on bytes and fixes the id at 1, so the rows
    // differ only in the content of the name.
    const auto channel = [](const QByteArray &name) {
        return "<channel id=\"1\"><display-name>" + name + "</display-name><url>u</url><icon/></channel>";
    };
    const auto tv = [](const QByteArray &body) { return "<tv>" + body + "</tv>"; };
    QTest::newRow("predefined entities and references")
        << tv(channel("&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#x1F4FA;")) << QStringLiteral("1 <>&'\"AB\U0001F4FA []");
    // The two spellings of U+008A are treated differently, so the replacement has to act on the
    // characters of the source and not on the decoded result. U+000B itself is refused in a
    // document.
    QTest::newRow("U+008A as it arrived becomes U+000B, as a reference it stays")
        << tv(channel("a\xC2\x8A" "b&#x8A;")) << QStringLiteral("1 a\u000Bb\u008A []");
    QTest::newRow("C1 and DEL characters are allowed") << tv(channel("\xC2\x85\x7F")) << QStringLiteral("1 \u0085\u007F []");
    // U+F8FF and U+FFFD begin with the same byte, EF, as the forbidden U+FFFE and U+FFFF and must
    // still pass. The same characters stand in an attribute value and in a text, since both are
    // checked.
    QTest::newRow("characters of every length, in text and attribute values")
        << tv("<channel id=\"1\" note=\"\xC3\xA4\xEF\xA3\xBF\xE2\x80\x93\xF0\x9F\x93\xBA\xEF\xBF\xBD-\xC3\xB6\xC3\xBC\xC3\x9F\">"
              "<display-name>\xC3\xA4\xEF\xA3\xBF\xE2\x80\x93\xF0\x9F\x93\xBA\xEF\xBF\xBD-\xC3\xB6\xC3\xBC\xC3\x9F</display-name>"
              "<url>u</url><icon/></channel>")
        << QStringLiteral("1 \u00E4\uF8FF\u2013\U0001F4FA\uFFFD-\u00F6\u00FC\u00DF []");
    // CR LF becomes one line end, not two, and the CR without LF becomes one as well.
    QTest::newRow("CR LF and a lone CR become LF") << tv(channel("a\r\nb\rc")) << "1 a\nb\nc []";
    // References have to be resolved before a value is used: &#49; and &#x31; are both "1", so the
    // ids match, &#71; is the "G" that makes the src valid, and the start reads 20240301120000.
    QTest::newRow("references in attribute values")
        << QByteArray("<tv><channel id=\"&#49;\"><display-name>A</display-name><url>u</url><icon src=\"a&#71;k=\"/>"
                      "</channel><programme channel=\"&#x31;\" start=\"20240301&#49;20000\" stop=\"20240301130000\">"
                      "<title>t</title><desc/></programme></tv>")
        << "1 A [t@20240301120000]";
    // A comment and a processing instruction may stand inside the brackets of a doctype; it is
    // declarations that are refused there. The byte order mark does not count as something before
    // the XML declaration.
    QTest::newRow("byte order mark, declaration, doctype with comments inside, PIs and comments around")
        << "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
           "<!DOCTYPE tv PUBLIC \"-//x//y\" 'xmltv.dtd' [ <!-- nothing --> <?pi x?> ]>\n<?xml-stylesheet href=\"a\"?>"
               + tv(channel("A")) + "\n<!-- end --><?done?>\n"
        << "1 A []";
    QTest::newRow("non-ASCII names, blanks inside tags")
        << "<tv><sender\xC3\xA4 x=\"1\"  y = '2' ></sender\xC3\xA4 >" + channel("A") + "</tv >" << "1 A []";
    // The processing instruction's name starts with U+FEFF and so is not "xml", which would be
    // refused inside the root. U+203F, in the attribute's name, is allowed in a name but not as
    // its first character.
    QTest::newRow("name characters of the current XML edition")
        << tv("<\xE2\xB0\x80 a\xE2\x80\xBF=\"1\"/><?\xEF\xBB\xBFxml x?>" + channel("A")) << "1 A []";
    // Only the full "]]>" is forbidden in text and only "--" in a comment, so "]>" and single
    // hyphens, even just before the end of the comment, must pass.
    QTest::newRow("\"]>\" and \"-\" where they are allowed")
        << tv(channel("a]b]>c<!-- x-y - -->")) << "1 a]b]>c []";
    QTest::newRow("'>' and '\"' inside an attribute value of a text element")
        << tv("<channel id=\"1\"><display-name x='a>\"b'>A</display-name><url>u</url><icon/></channel>") << "1 A []";
    // Four brackets stand before the ">". The last two close the section and the first two belong
    // to the text, so the search for the end must not stop at the first pair. The reference stays
    // undecoded.
    QTest::newRow("CDATA keeps markup and references as text")
        << tv(channel("<![CDATA[<b>&amp;]]]]>")) << "1 <b>&amp;]] []";
}

void TestGuideLoading::readsWellFormedDocument()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    TestData data;
    std::optional<GuideText> guide = GuideText::fromUtf8(text);
    QVERIFY(guide);
    QCOMPARE(summary(EpgProvider(data.store()).load(*guide)), expected);
}

// Each row has either a summary or a part of the failure text, and the other column is empty. An
// empty summary cannot be meant as a result, because the channel before the nested elements would
// appear in it.
void TestGuideLoading::limitsNesting_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("loaded");  // the summary, or empty when the load fails
    QTest::addColumn<QString>("failure"); // part of the failure description

    // Taken from the reader, so the rows move with the limit when it is changed.
    const int limit = int(StrictXmlReader::maxDepth);
    const QByteArray a = "<channel id=\"1\"><display-name>A</display-name><url>u</url><icon/></channel>";
    // The root, a channel, then `inner` inside `levels` elements: the
    // deepest element of `inner` stands at level 1 + levels + its own depth.
    const auto tv = [&](int levels, const QByteArray &inner) {
        return "<tv>" + a + QByteArray("<x>").repeated(levels) + inner + QByteArray("</x>").repeated(levels) + "</tv>";
    };
    const QByteArray b = "<channel id=\"2\"><display-name>B<b>b</b></display-name><url>u</url><icon/></channel>";
    const QString tooDeep = QStringLiteral("deeper than %1 levels").arg(limit);

    // The innermost x stands at level 1 + (limit - 1), which is exactly the limit and still
    // allowed.
    QTest::newRow("elements to the limit") << tv(limit - 1, "") << "1 A []" << "";
    QTest::newRow("an empty element at the limit") << tv(limit - 2, "<y/>") << "1 A []" << "";
    // Channel a, one element down, has its name at 1 + (limit - 3) + 2 = limit. Both channels have
    // id 1 and are both kept, the outer one first.
    QTest::newRow("a channel's name at the limit") << tv(limit - 3, a) << "1 A []; 1 A []" << "";
    // In channel b the element inside the name is three levels down: 1 + (limit - 4) + 3 = limit.
    // With limit - 3 the same channel is one too deep, which shows that elements within a text are
    // counted too.
    QTest::newRow("nested text of a name at the limit") << tv(limit - 4, b) << "1 A []; 2 Bb []" << "";
    QTest::newRow("one past the limit") << tv(limit, "") << "" << tooDeep;
    QTest::newRow("an empty element one past the limit") << tv(limit - 1, "<y/>") << "" << tooDeep;
    QTest::newRow("nested text of a name one past the limit") << tv(limit - 3, b) << "" << tooDeep;
    // Reported where the first element too deep starts, before the end of the text is reached.
    QTest::newRow("far past the limit, never closed")
        << "<tv>\n" + QByteArray("<x>").repeated(100000) << ""
        << QStringLiteral("%1 (line 2, byte %2)").arg(tooDeep).arg(5 + 3 * (limit - 1));
}

// Nesting beyond the limit fails the load like a document that is not
// well-formed: the description says why and where, the stored order stays.
void TestGuideLoading::limitsNesting()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, loaded);
    // This local hides the file's mark of the same name; here it is a part of the expected
    // description.
    QFETCH(QString, failure);
    TestData data;
    data.store().setString("channel_order", "[9,1]");
    const std::optional<GuideText> guide = GuideText::fromUtf8(text);
    QVERIFY(guide);
    try {
        const QString summaryText = summary(EpgProvider(data.store()).load(*guide));
        // A row that expects a failure has an empty summary, so arriving here with one means that
        // the limit was not applied. The catch block checks the opposite case.
        QVERIFY2(!loaded.isEmpty(), "the document loaded");
        QCOMPARE(summaryText, loaded);
    } catch (const std::exception &error) {
        QVERIFY2(loaded.isEmpty(), error.what());
        QVERIFY2(QString::fromUtf8(error.what()).contains(failure), error.what());
        QCOMPARE(storedOrder(data.store()), QStringLiteral("[9,1]"));
    }
}

void TestGuideLoading::syntaxFailuresNameTheGuide_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("kind"); // XmlSyntaxError::Kind
    QTest::addColumn<QString>("start"); // of the failure description

    using Kind = XmlSyntaxError::Kind;
    QTest::newRow("not well-formed") << QByteArray("<tv>") << int(Kind::NotWellFormed)
                                     << "Guide is not a well-formed XML document: unterminated element <tv>";
    QTest::newRow("document type definition")
        << QByteArray("<!DOCTYPE tv [<!ENTITY e \"x\">]><tv/>") << int(Kind::Unsupported)
        << "Guide uses a document type definition, which is not supported: declarations inside";
    // The root is level 1 and maxDepth elements follow, so the last of them is exactly one level
    // too deep.
    QTest::newRow("too deep") << "<tv>" + QByteArray("<x>").repeated(int(StrictXmlReader::maxDepth)) << int(Kind::TooDeep)
                              << "Guide nests elements too deeply: an element deeper than";
}

// The reader's faults reach the log as faults of the guide, and keep their
// kind, which the fuzzer compares with expat's verdict.
void TestGuideLoading::syntaxFailuresNameTheGuide()
{
    QFETCH(QByteArray, text);
    QFETCH(int, kind);
    QFETCH(QString, start);
    const std::optional<GuideText> guide = GuideText::fromUtf8(text);
    QVERIFY(guide);
    try {
        // Calls the parser without the provider, so the XmlSyntaxError itself is caught and its
        // kind can be read. An exception of another type is not caught here and does not pass as a
        // success.
        parseGuide(*guide);
        QFAIL("the document was parsed");
    } catch (const XmlSyntaxError &error) {
        QCOMPARE(int(error.kind()), kind);
        QVERIFY2(QString::fromUtf8(error.what()).startsWith(start), error.what());
    }
}

// The cap is counted in UTF-16 units, as QString does, not in bytes of the guide or in characters.
void TestGuideLoading::capsKeptTexts_data()
{
    QTest::addColumn<QByteArray>("text"); // as the guide writes it
    QTest::addColumn<QString>("kept");

    const int cap = int(maxKeptTextLength);
    const QByteArray pair = "\xF0\x9F\x93\xBA"; // U+1F4FA: two UTF-16 code units
    const QString pairText = QString::fromUtf8(pair);
    const auto as = [](int count) { return QByteArray(count, 'a'); };
    const auto asText = [](int count) { return QString(count, u'a'); };
    QTest::newRow("shorter than the cap") << QByteArray("abc") << "abc";
    QTest::newRow("exactly the cap") << as(cap) << asText(cap);
    QTest::newRow("one past the cap") << as(cap + 1) << asText(cap);
    // Far more than is kept, to show that the rest of a long text is read over without harm and
    // the document goes on after it.
    QTest::newRow("a thousand times the cap") << as(cap * 1000) << asText(cap);
    // Each umlaut is two bytes in the guide but one unit in the result, so the full cap of umlauts
    // is kept.
    QTest::newRow("umlauts count one each") << QByteArray("\xC3\xA4").repeated(cap + 1) << QString(cap, u'\u00E4');
    // Units cap - 2 and cap - 1, counting from 0, hold the pair, so it just fits and only the "b"
    // is cut.
    QTest::newRow("pair ending at the cap kept") << as(cap - 2) + pair + "b" << asText(cap - 2) + pairText;
    // One unit is left and the character needs two. Half a pair would be an invalid text, so the
    // result is one unit shorter than the cap.
    QTest::newRow("pair across the cap left out whole") << as(cap - 1) + pair << asText(cap - 1);
    QTest::newRow("pair written as a reference across the cap left out whole")
        << as(cap - 1) + "&#x1F4FA;" << asText(cap - 1);
    // Five bytes in the guide become one unit. Counting before decoding would keep only a fifth of
    // them.
    QTest::newRow("references count as what they stand for") << QByteArray("&amp;").repeated(cap + 1)
                                                              << QString(cap, u'&');
    QTest::newRow("CR LF counts as one line end") << QByteArray("\r\n").repeated(cap + 1) << QString(cap, u'\n');
    // The CDATA part fills all but one unit, so of the nested "bc" only the "b" is kept: one count
    // runs across all pieces of a text.
    QTest::newRow("CDATA and nested elements count")
        << "<![CDATA[" + as(cap - 1) + "]]><b>bc</b><!-- c -->" << asText(cap - 1) + "b";
}

// The same text as a channel's name, its address and a programme's title
// and description.
void TestGuideLoading::capsKeptTexts()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, kept);
    TestData data;
    const QByteArray document = "<tv><channel id=\"1\"><display-name>" + text + "</display-name><url>" + text
                                + "</url><icon/></channel><programme channel=\"1\" start=\"20240301120000\" "
                                  "stop=\"20240301130000\"><title>"
                                + text + "</title><desc>" + text + "</desc></programme></tv>";
    const std::optional<GuideText> guide = GuideText::fromUtf8(document);
    QVERIFY(guide);
    const Channels channels = EpgProvider(data.store()).load(*guide);
    // Checked before first() is called, which must not be done on an empty list; the number of
    // programmes is checked below for the same reason.
    QCOMPARE(channels.size(), 1);
    const Channel &channel = *channels.first();
    QCOMPARE(channel.programs.size(), 1);
    const QString description = channel.programs.first().descriptionText();
    // Pointers avoid copying the long texts. The description has to be fetched into a variable
    // first, because it is asked for by a call while the others are plain members.
    for (const QString *field : {&channel.name, &channel.url, &channel.programs.first().title, &description}) {
        // The length is compared first, as it gives a short and telling message. The texts are
        // then compared with QVERIFY, which does not print them as QCOMPARE would.
        QCOMPARE(field->size(), kept.size());
        QVERIFY(*field == kept);
    }
}

// The children are placed after a title that contains a desc of its own, so every row also checks
// that this inner one is not picked.
void TestGuideLoading::keepsDescriptions_data()
{
    QTest::addColumn<QString>("children"); // of the programme, besides its title
    QTest::addColumn<QString>("description");

    QTest::newRow("entities, references and umlauts decoded")
        << QStringLiteral("<desc lang=\"de\">Ein &quot;Fall&quot; f&#252;r K&#xF6;ln &amp; Müller</desc>")
        << QStringLiteral("Ein \"Fall\" für Köln & Müller");
    // Decoding happens once: the result contains tags as text, which are not read as elements
    // afterwards.
    QTest::newRow("markup-looking text stays text")
        << QStringLiteral("<desc>&lt;b&gt;fett&lt;/b&gt; &lt;img src=\"x.png\"&gt;</desc>")
        << QStringLiteral("<b>fett</b> <img src=\"x.png\">");
    QTest::newRow("nested elements and CDATA joined like a title, untrimmed")
        << QStringLiteral("<desc> a<b>b</b><![CDATA[<i>c</i>]]>\n</desc>") << QStringLiteral(" ab<i>c</i>\n");
    // The language attribute plays no part in the choice; the order in the document decides.
    QTest::newRow("the first of several desc counts")
        << QStringLiteral("<desc lang=\"de\">Deutsch</desc><desc lang=\"en\">English</desc>")
        << QStringLiteral("Deutsch");
    QTest::newRow("a desc inside the title or deeper is not the programme's")
        << QStringLiteral("<desc>Eigene</desc><x><desc>Fremde</desc></x>") << QStringLiteral("Eigene");
    // An empty desc satisfies the demand for one. QString compares null and empty as equal, so the
    // row does not fix which of the two comes back.
    QTest::newRow("empty desc") << QStringLiteral("<desc/>") << QString();
    QTest::newRow("U+008A becomes U+000B") << QStringLiteral("<desc>a\u008Ab</desc>") << QStringLiteral("a\u000Bb");
}

void TestGuideLoading::keepsDescriptions()
{
    QFETCH(QString, children);
    QFETCH(QString, description);
    TestData data;
    const QString text = guide(channel("id=\"1\"", "A")
                               + "<programme channel=\"1\" start=\"20240301120000\" stop=\"20240301130000\">"
                                 "<title>t<desc>im Titel</desc></title>"
                               + children + "</programme>");
    // The provider is a temporary and gone after this statement, while descriptionText is called
    // later, so the entries must not rely on it.
    const Channels channels = EpgProvider(data.store()).load(text);
    QCOMPARE(channels.size(), 1);
    QCOMPARE(channels.first()->programs.size(), 1);
    const ProgramEntry &entry = channels.first()->programs.first();
    // The nested desc is part of the title's text, "t" followed by "im Titel", although it was not
    // taken as the description.
    QCOMPARE(entry.title, QStringLiteral("tim Titel"));
    QCOMPARE(entry.descriptionText(), description);
}

// Equal descriptions are decoded once and shared; texts of the same length,
// and the same text on many channels, still come out as the guide says.
void TestGuideLoading::repeatedDescriptionsKeepTheirText()
{
    TestData data;
    const auto described = [](const QString &channelId, const QString &start, const QString &description) {
        return QStringLiteral("<programme channel=\"%1\" start=\"%2\" stop=\"20240302000000\"><title>t</title>"
                              "<desc>%3</desc></programme>")
            .arg(channelId, start, description);
    };
    QString body;
    QStringList expected;
    // The first two descriptions differ only in Brot and Wein, which have the same length, so a
    // match by length would mix them up. The third repeats the first after another came between,
    // and the fourth is different for each channel.
    for (int c = 1; c <= 100; ++c) {
        const QString id = QString::number(c);
        body += channel(QStringLiteral("id=\"%1\"").arg(c), QStringLiteral("K%1").arg(c))
                + described(id, "20240301100000", "K&#xE4;se &amp; Brot") + described(id, "20240301110000", "K&#xE4;se &amp; Wein")
                + described(id, "20240301120000", "K&#xE4;se &amp; Brot") + described(id, "20240301130000", "Kanal " + id);
        expected << QStringLiteral("K\u00e4se & Brot|K\u00e4se & Wein|K\u00e4se & Brot|Kanal ") + id;
    }
    QStringList loaded;
    for (const ChannelPtr &channel : EpgProvider(data.store()).load(guide(body))) {
        QStringList texts;
        for (const ProgramEntry &entry : channel->programs)
            texts << entry.descriptionText();
        loaded << texts.join(u'|');
    }
    // Compares in one go: ids 1 to 100 are in ascending order in the guide and in the expected
    // list, so sorting by id changes nothing.
    QCOMPARE(loaded, expected);
}

// Guides with hundreds of programmes per channel, as real ones have, in the
// layouts guides come in; the programmes' entries are built while the rest
// of the document is still read, and must come out as from a small guide.
void TestGuideLoading::largeGuidesLoadLikeSmallOnes_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("failing"); // "channel:programme", or empty
    QTest::addColumn<QString>("expectedFailure");

    QTest::newRow("channel after channel") << "grouped" << "" << "";
    QTest::newRow("interleaved by time") << "interleaved" << "" << "";
    QTest::newRow("a channel after some of its programmes") << "late channel" << "" << "";
    // The pair names channel 2 and its programme 150, in the middle of 300, so good programmes
    // stand on both sides of the bad one.
    QTest::newRow("a bad time fails the load") << "grouped" << "2:150" << "A programme of channel 2 has a bad stop";
    // Channel 3's programme comes first in the document, but channel 1 comes
    // first in the channel list.
    QTest::newRow("the first channel's failure counts") << "grouped reversed" << "3:10 1:250"
                                                        << "A programme of channel 1 has a bad stop";
}

void TestGuideLoading::largeGuidesLoadLikeSmallOnes()
{
    QFETCH(QString, layout);
    QFETCH(QString, failing);
    QFETCH(QString, expectedFailure);
    constexpr int channels = 3;
    constexpr int perChannel = 300;
    const QStringList failingProgrammes = failing.split(u' ', Qt::SkipEmptyParts);

    // Programme p of channel c starts at minute (p * 37) % perChannel of the
    // day, so no channel lists its programmes in order of start.
    const auto start = [](int p) {
        // Worked out from left to right: programme 9 gives 333, modulo 300 that is 33, so it
        // starts at 00:33. As 37 and 300 have no common factor, the 300 programmes get 300
        // different minutes, and sorting by start leaves no ties.
        return QDateTime(QDate(2024, 3, 1), QTime(0, 0)).addSecs(qint64(p) * 37 % perChannel * 60);
    };
    // A failing programme gets a stop of four digits and keeps a correct start, so the message
    // must name the stop. The pair is looked up as a whole entry, so "2:15" would not hit
    // programme 150.
    const auto programmeOf = [&](int c, int p) {
        const bool bad = failingProgrammes.contains(QStringLiteral("%1:%2").arg(c).arg(p));
        return QStringLiteral("<programme channel=\"%1\" start=\"%2\" stop=\"%3\"><title>%1-%4</title>"
                              "<desc>d</desc></programme>")
            .arg(c)
            .arg(start(p).toString(QStringLiteral("yyyyMMddHHmmss")),
                 bad ? QStringLiteral("2024") : start(p).addSecs(60).toString(QStringLiteral("yyyyMMddHHmmss")))
            .arg(p);
    };
    const auto channelElement = [](int c) {
        return channel(QStringLiteral("id=\"%1\"").arg(c), QStringLiteral("K%1").arg(c));
    };

    QString body;
    // Channel 2 is written only after its programmes 0 to 99, which therefore have to be kept
    // until their channel turns up. It must end up with all 300 in order and stand between
    // channels 1 and 3.
    if (layout == "late channel") {
        body += channelElement(1) + channelElement(3);
        for (int p = 0; p < perChannel; ++p) {
            if (p == 100)
                body += channelElement(2);
            for (int c = 1; c <= channels; ++c)
                body += programmeOf(c, p);
        }
    } else {
        for (int c = 1; c <= channels; ++c)
            body += channelElement(c);
        if (layout == "interleaved") {
            for (int p = 0; p < perChannel; ++p)
                for (int c = 1; c <= channels; ++c)
                    body += programmeOf(c, p);
        } else {
            // Reversed, the programmes run from channel 3 down to channel 1. Counted from 0, the
            // bad one of channel 3 is at place 10 and that of channel 1 at 2 * 300 + 250 = 850,
            // yet the later one has to be reported.
            const bool reversed = layout == "grouped reversed";
            for (int i = 0; i < channels; ++i)
                for (int p = 0; p < perChannel; ++p)
                    body += programmeOf(reversed ? channels - i : i + 1, p);
        }
    }

    TestData data;
    EpgProvider provider(data.store());
    if (!expectedFailure.isEmpty()) {
        try {
            provider.load(guide(body));
            QFAIL("the guide loaded");
        } catch (const std::exception &error) {
            QVERIFY2(QString::fromUtf8(error.what()).startsWith(expectedFailure), error.what());
        }
        return;
    }
    QStringList expected;
    for (int c = 1; c <= channels; ++c) {
        // Builds the expected order independently of the loader: the map sorts by start, and since
        // no two starts of a channel are equal, its rule for equal keys does not matter.
        QMultiMap<QDateTime, QString> byStart;
        for (int p = 0; p < perChannel; ++p)
            byStart.insert(start(p), QStringLiteral("%1-%2@").arg(c).arg(p) + start(p).toString("yyyyMMddHHmmss"));
        expected << QStringLiteral("%1 K%1 [%2]").arg(c).arg(QStringList(byStart.values()).join(u' '));
    }
    QCOMPARE(summary(provider.load(guide(body))), expected.join(QStringLiteral("; ")));
}

void TestGuideLoading::shortensQuotedInput_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("why"); // part of the failure description

    // A little over a million bytes, with a two-byte character near the front so that the quoted
    // beginning also proves correct decoding.
    const QByteArray name = "n\xC3\xA4me" + QByteArray(1 << 20, 'e');
    QTest::newRow("unterminated element") << "<tv><" + name + ">" << QString::fromUtf8("unterminated element <n\xC3\xA4me");
    QTest::newRow("unterminated start tag") << "<tv><" + name << QString::fromUtf8("start tag <n\xC3\xA4me");
    QTest::newRow("end tag of another element") << "<tv><" + name + "></x></tv>"
                                                << QString::fromUtf8("</x> where </n\xC3\xA4me");
    QTest::newRow("attribute twice") << "<tv " + name + "=\"1\" " + name + "=\"2\"/>"
                                     << QString::fromUtf8("attribute \"n\xC3\xA4me");
    QTest::newRow("undefined entity") << "<tv>&" + name + ";</tv>" << QString::fromUtf8("undefined entity &n\xC3\xA4me");
    // The two bytes of the umlaut are the 40th and 41st of the name. The quotation must end after
    // the 39 letters before it and go straight on with the ellipsis.
    QTest::newRow("a character across the cut is left out whole")
        << "<tv><" + QByteArray(39, 'n') + "\xC3\xA4" + name + ">" << "<" + QString(39, u'n') + u'\u2026';
    // Not a fault of the XML but of a value in it, so the shortening has to work for messages
    // about times too.
    QTest::newRow("bad time")
        << "<tv><channel id=\"1\"><display-name>A</display-name><url>u</url><icon/></channel>"
           "<programme channel=\"1\" start=\"2024"
               + name + "\" stop=\"20240301130000\"><title>t</title><desc/></programme></tv>"
        << QString::fromUtf8("bad start time \"2024n\xC3\xA4me");
}

// A failure names the input it trips on, but only its start: the
// description is logged, and a name of megabytes would make it useless.
void TestGuideLoading::shortensQuotedInput()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, why);
    TestData data;
    const std::optional<GuideText> guide = GuideText::fromUtf8(text);
    QVERIFY(guide);
    try {
        EpgProvider(data.store()).load(*guide);
        QFAIL("the document loaded");
    } catch (const std::exception &error) {
        const QString description = QString::fromUtf8(error.what());
        // 300 characters are far below the megabyte of input. If the check fails, only the first
        // 300 are printed.
        QVERIFY2(description.size() < 300, qPrintable(description.left(300)));
        QVERIFY2(description.contains(why), error.what());
        QVERIFY2(description.contains(QStringLiteral("\u2026")), error.what());
        // fromUtf8 turns a halved character into the replacement character, so its absence shows
        // that the quotation was not cut inside one.
        QVERIFY2(!description.contains(QChar::ReplacementCharacter), error.what());
    }
}

void TestGuideLoading::appliesSavedOrder_data()
{
    QTest::addColumn<QStringList>("guideNames"); // id is the leading number of the name
    QTest::addColumn<QString>("saved");          // "<absent>" for no stored key
    QTest::addColumn<QString>("expectedList");
    QTest::addColumn<QString>("expectedStored");
    QTest::addColumn<bool>("complains");

    // The guide order 3, 1, 2 differs from the order by id, so a result of 1, 2, 3 can only come
    // from sorting.
    const QStringList oneTwoThree{"3", "1", "2"};
    // 3 is placed, 99 has no channel and is dropped, 1 is placed, and 2, which the list lacks,
    // goes to the end. The repaired order is stored.
    QTest::newRow("unknown removed, missing appended") << oneTwoThree << "[3,99,1]" << "3,1,2" << "[3,1,2]" << false;
    QTest::newRow("exact permutation kept, nothing stored") << oneTwoThree << "[2,3,1]" << "2,3,1" << "[2,3,1]" << false;
    // The blanks survive in the store. Writing the order back would give "[2,-1]", so an order
    // that already fits is left untouched.
    QTest::newRow("JSON with blanks accepted")
        << QStringList{"-1", "2"} << "[ 2 , -1 ]" << "2,-1" << "[ 2 , -1 ]" << false;
    // The three rows without a usable but also without a wrong order sort by id and stay silent.
    // The rows after them hold something unreadable and must log it.
    QTest::newRow("empty array means no order") << oneTwoThree << "[]" << "1,2,3" << "[1,2,3]" << false;
    QTest::newRow("empty text means no order") << oneTwoThree << "" << "1,2,3" << "[1,2,3]" << false;
    QTest::newRow("absent means no order") << oneTwoThree << "<absent>" << "1,2,3" << "[1,2,3]" << false;
    QTest::newRow("not JSON means no order") << oneTwoThree << "[3,1" << "1,2,3" << "[1,2,3]" << true;
    QTest::newRow("not an array means no order") << oneTwoThree << "{\"3\":1}" << "1,2,3" << "[1,2,3]" << true;
    // One wrong entry discards the whole list; 3 and 2 are not rescued from it.
    QTest::newRow("fraction means no order") << oneTwoThree << "[3,1.5,2]" << "1,2,3" << "[1,2,3]" << true;
    // Equal to 3 in value, but it is the way the number is written that counts.
    QTest::newRow("3.0 is no id") << oneTwoThree << "[3.0,1,2]" << "1,2,3" << "[1,2,3]" << true;
    QTest::newRow("text means no order") << oneTwoThree << "[\"3\",1,2]" << "1,2,3" << "[1,2,3]" << true;
    QTest::newRow("null means no order") << oneTwoThree << "[null]" << "1,2,3" << "[1,2,3]" << true;
    // The first 3 takes 3a and the second 3b, in the order of the guide, so a saved order can keep
    // channels with the same id apart.
    QTest::newRow("each listing takes the next equal id")
        << QStringList{"3a", "1", "3b", "2"} << "[3,1,3,2]" << "3a,1,3b,2" << "[3,1,3,2]" << false;
    QTest::newRow("listing beyond the equal ids dropped")
        << oneTwoThree << "[3,1,3,2]" << "3,1,2" << "[3,1,2]" << false;
    // The single 3 goes to 3a. 3b is left over and appended, and its id is then stored a second
    // time.
    QTest::newRow("equal id not listed enough appended")
        << QStringList{"3a", "1", "3b"} << "[3,1]" << "3a,1,3b" << "[3,1,3]" << false;
    // The fallback sort has to be stable: 3b stays before 3a because the guide has it first,
    // although its name is the greater.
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

    TestData data;
    if (saved != QStringLiteral("<absent>"))
        data.store().setString("channel_order", saved);
    QString body;
    // "3a" is no number and converts to 0, so its last character is cut off and "3" is converted
    // instead. "-1" converts at once. Names may therefore have at most one letter after the
    // number.
    for (const QString &name : guideNames)
        body += channel(QStringLiteral("id=\"%1\"").arg(name.toLongLong() ? name.toLongLong() : name.chopped(1).toLongLong()), name);

    // Set up just before the load, so that only what the load logs is counted: exactly one record
    // for an unreadable order, none for a repaired one.
    LogCapture log;
    QCOMPARE(names(EpgProvider(data.store()).load(guide(body))), expectedList);
    QCOMPARE(storedOrder(data.store()), expectedStored);
    QCOMPARE(log.records.size(), complains ? 1 : 0);
}

void TestGuideLoading::repairsFavourites_data()
{
    QTest::addColumn<QString>("saved");    // "<absent>" for no stored key
    QTest::addColumn<QString>("expected"); // what is stored afterwards
    QTest::addColumn<bool>("complains");

    // The guide has the channels 3, 1 and 2 in this order, and 3 twice.
    QTest::newRow("absent stays absent") << "<absent>" << "<absent>" << false;
    // The list need not follow the channel order, and its blanks show that an intact list is not
    // written again.
    QTest::newRow("all there: kept as written") << "[ 2 , 3 ]" << "[ 2 , 3 ]" << false;
    // Unlike the channel order, favourites are not completed: channel 1 is missing from the list
    // and is not added.
    QTest::newRow("one that left the guide dropped, the rest in their order") << "[2,99,3]" << "[2,3]" << false;
    // The key stays and holds an empty list, in contrast to the row without a key, where none is
    // created.
    QTest::newRow("all left") << "[98,99]" << "[]" << false;
    QTest::newRow("repeated ones dropped") << "[3,1,3,1]" << "[3,1]" << false;
    // Two channels share the id 3, yet it is listed once and must not be doubled to match them, as
    // it would be in the channel order.
    QTest::newRow("an id two channels have, once") << "[3]" << "[3]" << false;
    QTest::newRow("empty list kept") << "[]" << "[]" << false;
    // An unreadable list is replaced as a whole, so even its valid ids are lost, and this is
    // logged.
    QTest::newRow("not JSON replaced") << "[3,1" << "[]" << true;
    QTest::newRow("fraction replaced") << "[3,1.5]" << "[]" << true;
    QTest::newRow("text replaced") << "[\"3\"]" << "[]" << true;
}

void TestGuideLoading::repairsFavourites()
{
    QFETCH(QString, saved);
    QFETCH(QString, expected);
    QFETCH(bool, complains);

    TestData data;
    // Already fits the guide exactly, both 3s included, so the order gives no reason for a log
    // record and the count below concerns the favourites alone.
    data.store().setString("channel_order", "[3,1,2,3]");
    if (saved != QStringLiteral("<absent>"))
        data.store().setString("favourite_channels", saved);
    const QString body = channel("id=\"3\"", "3a") + channel("id=\"1\"", "1") + channel("id=\"2\"", "2")
                         + channel("id=\"3\"", "3b");

    LogCapture log;
    QCOMPARE(names(EpgProvider(data.store()).load(guide(body))), QStringLiteral("3a,1,2,3b"));
    QCOMPARE(data.store().getString("favourite_channels").value_or(QStringLiteral("<absent>")), expected);
    QCOMPARE(log.records.size(), complains ? 1 : 0);
    // The order is the order's own business.
    QCOMPARE(storedOrder(data.store()), QStringLiteral("[3,1,2,3]"));
}

// A guide that cannot be used leaves the favourites as they were, as it
// leaves the order.
void TestGuideLoading::failedLoadKeepsFavourites()
{
    // Channel 1 is in the faulty guide and 9 is not, so a repair made in spite of the failure
    // would show as "[1]". The second load succeeds with no channels at all, and then both ids are
    // dropped.
    TestData data;
    data.store().setString("favourite_channels", "[9,1]");
    const QString badLater = channel("id=\"1\"", "A")
                             + "<channel id=\"3\"><display-name>C</display-name><url>u</url></channel>";
    QVERIFY_THROWS_EXCEPTION(std::exception, EpgProvider(data.store()).load(guide(badLater)));
    QCOMPARE(data.store().getString("favourite_channels"), std::optional<QString>(QStringLiteral("[9,1]")));
    QCOMPARE(EpgProvider(data.store()).load(guide({})).size(), 0);
    QCOMPARE(data.store().getString("favourite_channels"), std::optional<QString>(QStringLiteral("[]")));
}

// The length is the number of UTF-16 units the text would have as a QString, found for the checked
// bytes; -1 stands for bytes that are refused.
void TestGuideLoading::checksUtf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("length"); // -1: rejected

    QTest::newRow("umlauts count as one") << QByteArray("K\xC3\xA4se M\xC3\xB6hre") << 10;
    QTest::newRow("outside the BMP counts two") << QByteArray("\xF0\x9F\x93\xBA") << 2;
    // The mark counts as one unit and the element as four, so it is not stripped from the length.
    QTest::newRow("byte order mark counts") << QByteArray("\xEF\xBB\xBF<a/>") << 5;
    QTest::newRow("Latin-1 umlauts") << QByteArray("K\xE4se M\xF6hre") << -1;
    QTest::newRow("cut off at the end") << QByteArray("abc\xC3") << -1;
    // These two bytes would encode a slash, which has a one-byte form; UTF-8 allows the shortest
    // form only.
    QTest::newRow("overlong") << QByteArray("\xC0\xAF") << -1;
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << -1;
    // This would be U+110000, the first value past the end.
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << -1;
    // The first byte of the three-byte character is the last of the first 2^20 bytes and the other
    // two follow beyond. The length is 1048575 + 1 + 10 = 1048586; split at that point and checked
    // in separate parts, the sequence would look broken.
    const QByteArray straddling = QByteArray((1 << 20) - 1, 'a') + "\xE2\x82\xAC" + QByteArray(10, 'b');
    QTest::newRow("sequence across a slice end") << straddling << (1 << 20) - 1 + 1 + 10;
    QTest::newRow("bad byte after a slice end") << QByteArray(1 << 20, 'a') + "\xFF" << -1;
    QByteArray umlauts;
    // 3 << 19 is 1572864 umlauts of two bytes, 3 MiB in all, so the text spans several slices and
    // the lengths of its parts have to add up.
    for (int i = 0; i < 3 << 19; ++i)
        umlauts += "\xC3\xA4";
    QTest::newRow("large text of umlauts") << umlauts << (3 << 19);
    // A continuation byte without a first byte before it. Every slice ahead of it is in order, so
    // the verdict must not be given before the last one is checked.
    QTest::newRow("large text, bad byte near its end") << umlauts + "\xA4" "a" << -1;
    QTest::newRow("large text, bad byte near its start") << "\xA4" + umlauts << -1;
}

void TestGuideLoading::checksUtf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, length);
    const std::optional<GuideText> text = GuideText::fromUtf8(bytes);
    // Turns a refusal into -1, so one column serves both outcomes.
    QCOMPARE(text ? int(text->length()) : -1, length);
}

void TestGuideLoading::buildsDemoChannels()
{
    // The demo data depends on the clock, so the time is read before and after the call and the
    // results are checked against both readings.
    const QDateTime before = QDateTime::currentDateTime();
    const Channels channels = EpgProvider::loadTestData();
    const QDateTime after = QDateTime::currentDateTime();

    QCOMPARE(channels.size(), 15);
    for (int i = 0; i < 15; ++i) {
        const Channel &channel = *channels.at(i);
        QCOMPARE(channel.id, i + 1);
        QCOMPARE(channel.name, QStringLiteral("Channel %1").arg(i + 1));
        QCOMPARE(channel.programs.size(), 10);
        // All channels start at the same moment, which holds only if they share one reading of the
        // clock.
        QCOMPARE(channel.programs.first().start, channels.first()->programs.first().start);
        // Programmes follow each other without gaps: each starts when the one before it stops.
        for (qsizetype j = 1; j < 10; ++j)
            QCOMPARE(channel.programs.at(j).start, channel.programs.at(j - 1).stop);
    }
    const QList<ProgramEntry> &last = channels.last()->programs;
    QCOMPARE(last.last().title, QStringLiteral("Show 15-10"));
    // The base time is read once during the call, so it lies between the two readings.
    QVERIFY(last.first().start >= before.addSecs(-1800));
    QVERIFY(last.first().start <= after.addSecs(-1800));
    QCOMPARE(last.first().start.msecsTo(last.first().stop), 3600 * 1000);
    QCOMPARE(last.first().start.msecsTo(last.last().stop), 10 * 3600 * 1000);
    // The first show began half an hour before the base time and lasts an hour, so it is on air at
    // the moment of the call. The check holds as long as the call takes less than half an hour.
    QVERIFY(last.at(0).start <= after && after < last.at(0).stop);
}

// Needs no display, as it runs on QCoreApplication. The .moc include below is required because a
// class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestGuideLoading)
#include "tst_guide_loading.moc"
