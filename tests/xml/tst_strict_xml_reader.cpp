// The strict XML reader and its text decoding on their own, as a caller
// other than the guide sees them: what the handler is told, what a fault
// says, and what the decoding keeps. The XML rules themselves are checked
// through the guide's load (tests/epg) and against expat (tests/fuzz).

#include "xml/strict_xml_reader.h"
#include "xml/xml_text.h"

#include <QTest>

#include <string>
#include <vector>

namespace {
// Writes down what the reader reports: "<name key=raw ...>" at a start tag
// (only the attributes it keeps), "end:<raw content>" at an end tag.
class Recorder : public StrictXmlReader::Handler {
public:
    // The reader asks this by name, and the first row of reportsElements shows the result: of id,
    // b and a, only id and a reach startElement.
    bool keepsAttribute(std::string_view name) const override { return name == "id" || name == "a"; }

    // Records the tag with its attribute values undecoded, so x&amp;y stays as written, and
    // remembers where the element's content begins until the matching endElement.
    void startElement(std::string_view name, std::span<const StrictXmlReader::Attribute> attributes,
                      const char *content) override
    {
        std::string event = "<" + std::string(name);
        for (const StrictXmlReader::Attribute &attribute : attributes)
            event += " " + std::string(attribute.name) + "=" + std::string(attribute.rawValue);
        events << QString::fromStdString(event + ">");
        m_contents.push_back(content);
    }

    // The end tag arrives without a name or a start, so the innermost open element is taken from
    // the top of m_contents. This relies on ends arriving in strict reverse order of starts.
    void endElement(const char *contentEnd) override
    {
        // Both pointers must lie in the same buffer, because the text between them is copied as it
        // stands. For <r>a<b>c</b>&lt;</r> the inner end gives "c" and the outer one
        // "a<b>c</b>&lt;", child tags included.
        events << QStringLiteral("end:") + QString::fromStdString(std::string(m_contents.back(), contentEnd));
        // Without this the parent's end would be measured from its child's start.
        m_contents.pop_back();
    }

    QStringList events;

private:
    // One entry for each element still open, innermost last; the pointers are borrowed and are
    // used only while read() runs.
    std::vector<const char *> m_contents;
};

// Builds balanced tags: nested(2) is <x><x></x></x>. Each start tag takes three bytes, which the
// "one level too deep" row uses to work out its offset.
std::string nested(int levels)
{
    std::string document;
    for (int i = 0; i < levels; ++i)
        document += "<x>";
    for (int i = 0; i < levels; ++i)
        document += "</x>";
    return document;
}
} // namespace

class TestStrictXmlReader : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name plus _data and runs it once for each row,
    // so the names must stay in step.
    void reportsElements_data();
    void reportsElements();
    void failsWithKindAndPlace_data();
    void failsWithKindAndPlace();
    void decodesText_data();
    void decodesText();
    void decodesAttributeValues_data();
    void decodesAttributeValues();
};

void TestStrictXmlReader::reportsElements_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("events"); // joined by blanks

    QTest::newRow("kept attributes only, their values raw")
        << QByteArray("<r id=\"1\" b=\"2\" a='x&amp;y'/>") << "<r id=1 a=x&amp;y> end:";
    QTest::newRow("content raw, markup included")
        << QByteArray("<r>a<b>c</b>&lt;</r>") << "<r> <b> end:c end:a<b>c</b>&lt;";
    QTest::newRow("CDATA raw") << QByteArray("<r><![CDATA[<x>]]></r>") << "<r> end:<![CDATA[<x>]]>";
    QTest::newRow("prolog, external subset, comment and instruction")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"r.dtd\"><!--c--><r/><?pi x?>") << "<r> end:";
    // The null string is a marker and not an expected value: reportsElements then compares only
    // the number of events.
    QTest::newRow("nesting at the limit")
        << QByteArray::fromStdString(nested(int(StrictXmlReader::maxDepth))) << QString();
}

void TestStrictXmlReader::reportsElements()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, events);
    Recorder recorder;
    StrictXmlReader::read(std::string_view(document.constData(), std::size_t(document.size())), recorder);
    if (events.isEmpty()) // as many starts as ends, nothing else to compare
        QCOMPARE(recorder.events.size(), 2 * qsizetype(StrictXmlReader::maxDepth));
    else
        QCOMPARE(recorder.events.join(u' '), events);
}

void TestStrictXmlReader::failsWithKindAndPlace_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<int>("kind"); // XmlSyntaxError::Kind
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("seen"); // what the handler was told before the fault

    using Kind = XmlSyntaxError::Kind;
    // Lines count from 1 but bytes from 0 across the whole document: the eight bytes up to and
    // including the line end plus the three of <b> give 11, the end of the input.
    QTest::newRow("unterminated element")
        << QByteArray("<r><a/>\n<b>") << int(Kind::NotWellFormed)
        << "Document is not a well-formed XML document: unterminated element <b> (line 2, byte 11)"
        << "<r> <a> end: <b>";
    QTest::newRow("undefined entity without a document type definition")
        << QByteArray("<r>&nbsp;</r>") << int(Kind::NotWellFormed)
        << "Document is not a well-formed XML document: reference to an undefined entity &nbsp; (line 1, byte 3)"
        << "<r>";
    // Same reference as the row above but another kind, since the external subset, which is not
    // read, might declare the entity. The byte is 27 for the declaration plus 3 for <r>.
    QTest::newRow("undefined entity with an external subset")
        << QByteArray("<!DOCTYPE r SYSTEM \"r.dtd\"><r>&nbsp;</r>") << int(Kind::Unsupported)
        << "Document uses a document type definition, which is not supported: reference to an undefined entity "
           "&nbsp; (line 1, byte 30)"
        << "<r>";
    QTest::newRow("declaration inside the document type declaration")
        << QByteArray("<!DOCTYPE r [<!ENTITY e \"x\">]><r/>") << int(Kind::Unsupported)
        << "Document uses a document type definition, which is not supported: declarations inside the document "
           "type declaration (line 1, byte 13)"
        << "";
    // The offending tag follows maxDepth accepted ones, so it starts at byte 3 * maxDepth; with a
    // limit of 2 that would be byte 6. The handler hears of the accepted tags but not of the one
    // that breaks the limit.
    const int tooDeep = int(StrictXmlReader::maxDepth) + 1;
    QTest::newRow("one level too deep")
        << QByteArray::fromStdString(nested(tooDeep)) << int(Kind::TooDeep)
        << QStringLiteral("Document nests elements too deeply: an element deeper than %1 levels (line 1, byte %2)")
               .arg(StrictXmlReader::maxDepth)
               .arg(3 * (tooDeep - 1))
        << QStringLiteral("<x> ").repeated(tooDeep - 1).trimmed();
}

// A fault throws at once, with its kind and where it is; the text speaks of
// the "Document" until the caller names it, which changes nothing else.
void TestStrictXmlReader::failsWithKindAndPlace()
{
    QFETCH(QByteArray, document);
    QFETCH(int, kind);
    QFETCH(QString, what);
    QFETCH(QString, seen);
    Recorder recorder;
    try {
        StrictXmlReader::read(std::string_view(document.constData(), std::size_t(document.size())), recorder);
        // Reached only if read() returns normally; without it a missing fault would pass the test
        // unnoticed.
        QFAIL("the document was read");
    } catch (const XmlSyntaxError &error) {
        QCOMPARE(int(error.kind()), kind);
        QCOMPARE(QString::fromStdString(error.what()), what);
        QCOMPARE(recorder.events.join(u' '), seen);

        const XmlSyntaxError named = error.about("Guide");
        QCOMPARE(int(named.kind()), kind);
        QCOMPARE(named.reason(), error.reason());
        // Each expected text begins with "Document", so cutting that word off and putting "Guide"
        // in front gives the whole renamed message.
        QCOMPARE(QString::fromStdString(named.what()), QStringLiteral("Guide") + what.mid(int(strlen("Document"))));
    }
}

void TestStrictXmlReader::decodesText_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QString>("text");

    QTest::newRow("entities and character references")
        << QByteArray("a&lt;b&#x41;&#66;&amp;&quot;&apos;&gt;") << 100 << "a<bAB&\"'>";
    QTest::newRow("line ends as XML reads them") << QByteArray("a\r\nb\rc\nd") << 100 << "a\nb\nc\nd";
    QTest::newRow("markup dropped, CDATA kept")
        << QByteArray("x<b>y</b><!--c--><?p q?><![CDATA[<z>&amp;]]>") << 100 << "xy<z>&amp;";
    // The literal is split because a hex escape takes every hex digit that follows, and would
    // swallow the b. Written directly the character comes back as U+000B, while the reference in
    // the next row keeps U+008A.
    QTest::newRow("U+008A in the text") << QByteArray("a\xC2\x8A" "b") << 100 << QStringLiteral("a\u000Bb");
    QTest::newRow("U+008A by reference") << QByteArray("a&#x8A;b") << 100 << QStringLiteral("a\u008Ab");
    QTest::newRow("cut at the length") << QByteArray("abcdef") << 4 << "abcd";
    // The four bytes are one character that needs two UTF-16 units. After "ab" only one unit is
    // left of the three, so the character is dropped whole and not split.
    QTest::newRow("cut before a pair that does not fit whole")
        << QByteArray("ab\xF0\x9F\x93\xBA") << 3 << "ab";
    QTest::newRow("cut counts decoded characters") << QByteArray("&lt;&lt;&lt;") << 2 << "<<";
}

// The same text as UTF-16 and as UTF-8.
void TestStrictXmlReader::decodesText()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, maxLength);
    QFETCH(QString, text);
    const std::string_view view(raw.constData(), std::size_t(raw.size()));
    QCOMPARE(xml::textContent(view, maxLength), text);
    // The limit means UTF-16 units here too, not bytes, so both functions must cut at the same
    // place.
    QCOMPARE(xml::textContentUtf8(view, maxLength), text.toUtf8());
}

void TestStrictXmlReader::decodesAttributeValues_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("value");

    QTest::newRow("plain") << QByteArray("abc") << QByteArray("abc");
    QTest::newRow("references") << QByteArray("a&amp;b&#x41;") << QByteArray("a&bA");
    QTest::newRow("tab, LF and CR become blanks") << QByteArray("a\tb\nc\rd") << QByteArray("a b c d");
    QTest::newRow("CR LF is one blank") << QByteArray("a\r\nb") << QByteArray("a b");
    // Only literal white space is turned into blanks; a character reference is the way to keep a
    // real tab in a value.
    QTest::newRow("a referenced tab stays") << QByteArray("a&#9;b") << QByteArray("a\tb");
}

void TestStrictXmlReader::decodesAttributeValues()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, value);
    const std::string_view view(raw.constData(), std::size_t(raw.size()));
    QCOMPARE(QByteArray::fromStdString(xml::attributeValue(view)), value);
    // A value counts as plain exactly when decoding leaves it unchanged, which among these rows
    // holds for "abc" alone.
    QCOMPARE(xml::isPlainAttributeValue(view), raw == value);
}

QTEST_APPLESS_MAIN(TestStrictXmlReader)
#include "tst_strict_xml_reader.moc"
