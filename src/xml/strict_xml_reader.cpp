/*
 * Walks an XML document once from front to back, throws at the first fault and calls a handler as
 * elements start and end. The cursor m_p carries the progress: a read or skip method begins where
 * the last one stopped and leaves it past what it took. readDocument handles the prolog, the one
 * root element and what trails it, while readElementTree loops over content with m_openElements as
 * its stack instead of recursing. Stretches of plain bytes are passed over in bulk, and the rest
 * goes through skipChar. Errors end in fail, which derives their position from m_p, so some
 * methods move it back first.
 */
#include "xml/strict_xml_reader.h"

#include "xml/xml_chars.h"
#include "xml/xml_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
// Without SSE2 the table loops below do the whole scan and stop at the same bytes.
#define VISTARO_HAVE_SSE2 1
#endif

namespace {
using Kind = XmlSyntaxError::Kind;

// Bytes that text may hold without a closer look: printable ASCII, tab,
// LF and CR, and the bytes of multi-byte sequences, except the three bytes
// given and the lead byte 0xEF of U+F000 to U+FFFF (among which are the
// non-characters U+FFFE and U+FFFF). The document is well-formed UTF-8.
constexpr std::array<bool, 256> plainBytesExcept(char a, char b, char c)
{
    // Starts all false, so the control characters below 0x20 stay marked for a closer look except
    // for the three set after the loop.
    std::array<bool, 256> table{};
    for (int byte = 0x20; byte < 0x100; ++byte)
        table[byte] = byte != static_cast<unsigned char>(a) && byte != static_cast<unsigned char>(b)
                      && byte != static_cast<unsigned char>(c) && byte != 0xEF;
    table['\t'] = table['\n'] = table['\r'] = true;
    return table;
}

// Bytes that character data may hold without a closer look: not '<', '&'
// and ']' (which may start "]]>").
constexpr std::array<bool, 256> plainTextBytes = plainBytesExcept('<', '&', ']');
// ... and an attribute value, of either quote.
constexpr std::array<bool, 256> plainAttributeBytes = plainBytesExcept('<', '&', '"');

#ifdef VISTARO_HAVE_SSE2
// Marks the bytes of `v` that no text may hold without a closer look: those
// below 0x20 other than tab, LF and CR, and 0xEF.
__m128i needsCloserLook(__m128i v)
{
    // Tab, LF and CR also fall under `control` below, so they are collected here to be taken out
    // again.
    const __m128i space = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                       _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    // Signed compares: bytes of 0x80 and above are negative.
    const __m128i control = _mm_andnot_si128(_mm_cmplt_epi8(v, _mm_setzero_si128()),
                                             _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
    // andnot gives "control and not space": 0x1F is marked, 0x0A is not, and 0xC3, negative as a
    // signed byte, was already kept out of `control`.
    return _mm_or_si128(_mm_andnot_si128(space, control), _mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xEF))));
}

// Yields 0xFF in each byte that equals one of the three and 0 elsewhere, the same form as
// needsCloserLook's result, so the two can be ORed.
__m128i equalToAny(__m128i v, char a, char b, char c)
{
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(a)), _mm_cmpeq_epi8(v, _mm_set1_epi8(b))),
                        _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
}
#endif

// The first byte at or after `p` that is not plain text.
const char *skipPlainText(const char *p, const char *end)
{
#ifdef VISTARO_HAVE_SSE2
    // The load reads a full 16 bytes, so it may run only while that many remain; a shorter tail is
    // left to the table loop.
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // One bit per byte, bit 0 for the byte at p. With "abc<" at p the lowest set bit is 3, so
        // the result is p + 3.
        const unsigned mask =
            unsigned(_mm_movemask_epi8(_mm_or_si128(needsCloserLook(v), equalToAny(v, '<', '&', ']'))));
        if (mask)
            return p + std::countr_zero(mask);
        p += 16;
    }
#endif
    // Must stop at exactly the bytes the vector loop stops at, or the outcome would depend on
    // where in the document a byte lies.
    while (p < end && plainTextBytes[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

// The first byte at or after `p` that an attribute value cannot take
// without a closer look: as in text, but with either quote instead of ']'.
const char *skipPlainAttributeValue(const char *p, const char *end)
{
#ifdef VISTARO_HAVE_SSE2
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // equalToAny takes three characters, so the apostrophe is compared separately and its bits
        // are ORed in.
        const unsigned mask =
            unsigned(_mm_movemask_epi8(_mm_or_si128(needsCloserLook(v), equalToAny(v, '<', '&', '"'))))
            | unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\''))));
        if (mask)
            return p + std::countr_zero(mask);
        p += 16;
    }
#endif
    // The table excludes only the double quote, hence the extra test for the apostrophe.
    while (p < end && plainAttributeBytes[static_cast<unsigned char>(*p)] && *p != '\'')
        ++p;
    return p;
}

// Has to agree with xml::isNameStartChar below 0x80: readName uses this one for ASCII bytes and
// decodes only the others.
bool isAsciiNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool isAsciiNameChar(char c)
{
    return isAsciiNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isPredefinedEntity(std::string_view name)
{
    return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
}

// strchr also finds the terminating NUL, so a zero byte passes here; readQuotedLiteral then hands
// it to skipChar, which rejects it.
bool isPubidChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || std::strchr(" \r\n-'()+,./:=?;!*#@$_%", c) != nullptr;
}

// What the XML declaration's values may consist of.
bool isDeclarationValueChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
           || c == '-';
}
} // namespace

namespace {
// What the error says of the document before its reason.
const char *verdict(Kind kind)
{
    switch (kind) {
    case Kind::NotWellFormed:
        break;
    case Kind::Unsupported:
        return " uses a document type definition, which is not supported: ";
    case Kind::TooDeep:
        return " nests elements too deeply: ";
    case Kind::TooLarge:
        return " is too large: ";
    }
    // Serves NotWellFormed, and gives the function a result for a value outside the enumerators
    // too.
    return " is not a well-formed XML document: ";
}
} // namespace

XmlSyntaxError::XmlSyntaxError(Kind kind, const std::string &reason, std::string_view subject)
    : std::runtime_error(std::string(subject) + verdict(kind) + reason), m_kind(kind), m_reason(reason)
{
}

void StrictXmlReader::read(std::string_view document, Handler &handler)
{
    // Checked before any parsing because m_attributeNames stores offsets as 32-bit values. A
    // document of exactly maxDocumentBytes is still read.
    if (document.size() > maxDocumentBytes) {
        throw XmlSyntaxError(Kind::TooLarge, std::to_string(document.size()) + " bytes, at most "
                                                 + std::to_string(maxDocumentBytes) + " are read");
    }
    StrictXmlReader(document, handler).readDocument();
}

// m_p copies m_begin, which works because m_begin is declared before it in the class.
StrictXmlReader::StrictXmlReader(std::string_view document, Handler &handler)
    : m_begin(document.data()), m_end(document.data() + document.size()), m_p(m_begin), m_handler(handler)
{
}

// Counts the newlines up to m_p only now, so that parsing need not track lines. Lines count from 1
// and bytes from 0, and a byte order mark is included in the offset. Callers that want the error
// placed at the start of a construct must reset m_p beforehand.
void StrictXmlReader::fail(const std::string &what, Kind kind) const
{
    const long long line = 1 + std::count(m_begin, m_p, '\n');
    char where[64];
    std::snprintf(where, sizeof where, " (line %lld, byte %lld)", line, static_cast<long long>(m_p - m_begin));
    throw XmlSyntaxError(kind, what + where);
}

bool StrictXmlReader::at(std::string_view token) const
{
    // The length is compared first, so memcmp stays inside the document; near its end a longer
    // token simply does not match.
    return std::size_t(m_end - m_p) >= token.size() && std::memcmp(m_p, token.data(), token.size()) == 0;
}

void StrictXmlReader::expect(char c, const char *what)
{
    if (m_p == m_end || *m_p != c)
        fail(what);
    ++m_p;
}

// The result tells whether there was any whitespace, which callers use where the grammar demands
// some; elsewhere they ignore it.
bool StrictXmlReader::skipSpace()
{
    const char *start = m_p;
    while (m_p < m_end && xml::isSpace(*m_p))
        ++m_p;
    return m_p != start;
}

void StrictXmlReader::skipChar()
{
    // Reads a byte at once, so callers must have made sure that m_p is before m_end.
    const auto byte = static_cast<unsigned char>(*m_p);
    if (byte < 0x80) {
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
            char what[64];
            std::snprintf(what, sizeof what, "character U+%04X is not allowed", byte);
            fail(what);
        }
        ++m_p;
        return;
    }
    char32_t c = 0;
    const std::size_t length =
        xml::decodeUtf8(reinterpret_cast<const unsigned char *>(m_p), std::size_t(m_end - m_p), c);
    // Must come before m_p is advanced: a length of 0 would leave the cursor in place and callers'
    // loops would never end.
    if (length == 0)
        fail("bytes that are not UTF-8");
    // Catches U+FFFE and U+FFFF, whose lead byte 0xEF makes the bulk scans stop. Other characters
    // with that lead byte, such as U+FF21, pass.
    if (!xml::isChar(c)) {
        char what[64];
        std::snprintf(what, sizeof what, "character U+%04X is not allowed", unsigned(c));
        fail(what);
    }
    m_p += length;
}

// Takes the longest run of name characters and returns a view into the document. A byte that does
// not fit ends the name without an error as long as one character was taken; what may follow is
// for the caller to check.
std::string_view StrictXmlReader::readName()
{
    const char *start = m_p;
    bool first = true;
    while (m_p < m_end) {
        const char b = *m_p;
        if (static_cast<unsigned char>(b) < 0x80) {
            if (!(first ? isAsciiNameStart(b) : isAsciiNameChar(b)))
                break;
            ++m_p;
        } else {
            char32_t c = 0;
            const std::size_t length =
                xml::decodeUtf8(reinterpret_cast<const unsigned char *>(m_p), std::size_t(m_end - m_p), c);
            if (length == 0 || !(first ? xml::isNameStartChar(c) : xml::isNameChar(c)))
                break;
            m_p += length;
        }
        first = false;
    }
    // Still true when no character was accepted, so a returned name is never empty.
    if (first)
        fail(m_p == m_end ? "unexpected end of the text where a name belongs" : "invalid name");
    return {start, std::size_t(m_p - start)};
}

void StrictXmlReader::readDocument()
{
    if (m_begin == m_end)
        fail("the text is empty");
    if (at("\xEF\xBB\xBF"))
        m_p += 3; // byte order mark
    // The whitespace test keeps targets such as "xml-stylesheet" out, which are ordinary
    // processing instructions. A declaration after leading blanks is not taken here and fails in
    // readProcessingInstruction.
    if (at("<?xml") && m_end - m_p > 5 && xml::isSpace(m_p[5]))
        readXmlDeclaration();

    // These two flags enforce the order: at most one document type declaration, only before the
    // root, and exactly one root. Comments, processing instructions and whitespace may stand
    // before, between and after them.
    bool seenDoctype = false;
    bool seenRoot = false;
    for (;;) {
        skipSpace();
        if (m_p == m_end)
            break;
        if (at("<!--")) {
            readComment();
        } else if (at("<?")) {
            readProcessingInstruction();
        } else if (!seenRoot && !seenDoctype && at("<!DOCTYPE")) {
            readDoctype();
            seenDoctype = true;
        } else if (!seenRoot && *m_p == '<' && !at("<!")) {
            readElementTree();
            seenRoot = true;
        } else if (seenRoot) {
            // Comments and processing instructions were handled above, so a '<' without '!' here
            // counts as another element.
            fail(*m_p == '<' && m_end - m_p > 1 && m_p[1] != '!' ? "a second root element"
                                                                  : "content after the root element");
        } else {
            fail(at("<!DOCTYPE") ? "a second document type declaration" : "content before the root element");
        }
    }
    if (!seenRoot)
        fail("no root element");
}

void StrictXmlReader::readXmlDeclaration()
{
    m_p += 5; // "<?xml"
    // Reads `= "value"` with optional blanks around '=' and returns the text between the quotes.
    // m_p is already past the closing quote when the length is taken, hence the - 1.
    const auto readValue = [this](const char *name) {
        skipSpace();
        expect('=', "malformed XML declaration");
        skipSpace();
        if (m_p == m_end || (*m_p != '"' && *m_p != '\''))
            fail("malformed XML declaration");
        const char quote = *m_p++;
        const char *start = m_p;
        while (m_p < m_end && *m_p != quote) {
            if (!isDeclarationValueChar(*m_p))
                fail(std::string("malformed ") + name + " in the XML declaration");
            ++m_p;
        }
        if (m_p == m_end)
            fail("unterminated XML declaration");
        ++m_p;
        return std::string_view(start, std::size_t(m_p - 1 - start));
    };

    bool spaced = skipSpace();
    if (!spaced || !at("version"))
        fail("XML declaration without version");
    m_p += 7;
    readValue("version");
    spaced = skipSpace();
    if (spaced && at("encoding")) {
        m_p += 8;
        // The name is checked for form only and does not change how the bytes are read.
        const std::string_view encoding = readValue("encoding");
        if (encoding.empty() || !((encoding[0] >= 'a' && encoding[0] <= 'z') || (encoding[0] >= 'A' && encoding[0] <= 'Z')))
            fail("malformed encoding in the XML declaration");
        spaced = skipSpace();
    }
    // `spaced` refers to the whitespace after the last value read, be it version or encoding, so
    // standalone directly after a closing quote is refused.
    if (spaced && at("standalone")) {
        m_p += 10;
        const std::string_view standalone = readValue("standalone");
        if (standalone != "yes" && standalone != "no")
            fail("standalone in the XML declaration is neither yes nor no");
        skipSpace();
    }
    if (!at("?>"))
        fail("malformed XML declaration");
    m_p += 2;
}

// The literal ends at the quote that opened it, so the other kind may appear inside. The value is
// checked but not kept.
void StrictXmlReader::readQuotedLiteral(bool publicId)
{
    if (m_p == m_end || (*m_p != '"' && *m_p != '\''))
        fail("literal without quotes in the document type declaration");
    const char quote = *m_p++;
    while (m_p < m_end && *m_p != quote) {
        if (publicId && !isPubidChar(*m_p))
            fail("character not allowed in a public identifier");
        skipChar();
    }
    if (m_p == m_end)
        fail("unterminated literal in the document type declaration");
    ++m_p;
}

// Parses the declaration only to step over it and to set m_hasDtd, which later decides how an
// unknown entity is reported.
void StrictXmlReader::readDoctype()
{
    m_p += 9; // "<!DOCTYPE"
    if (!skipSpace())
        fail("malformed document type declaration");
    readName();
    bool spaced = skipSpace();
    const bool system = at("SYSTEM");
    if (system || at("PUBLIC")) {
        if (!spaced)
            fail("malformed document type declaration");
        // SYSTEM and PUBLIC are both six characters long.
        m_p += 6;
        if (!skipSpace())
            fail("malformed document type declaration");
        readQuotedLiteral(!system);
        // PUBLIC is followed by two literals, the public and then the system identifier; SYSTEM
        // has just the latter.
        if (!system) {
            if (!skipSpace())
                fail("malformed document type declaration");
            readQuotedLiteral(false);
        }
        m_hasDtd = true;
        skipSpace();
    }
    if (m_p < m_end && *m_p == '[') {
        ++m_p;
        m_hasDtd = true;
        for (;;) {
            skipSpace();
            if (m_p == m_end)
                fail("unterminated document type declaration");
            if (*m_p == ']')
                break;
            if (at("<!--"))
                readComment();
            else if (at("<?"))
                readProcessingInstruction();
            else
                fail("declarations inside the document type declaration", Kind::Unsupported);
        }
        ++m_p;
        skipSpace();
    }
    expect('>', "malformed document type declaration");
}

// Returns once the root is closed. For a root like "<x/>" nothing was pushed, so the loop does not
// run at all. In the loop the stack is not empty, which readEndTag relies on when it calls back().
void StrictXmlReader::readElementTree()
{
    readStartTag();
    while (!m_openElements.empty()) {
        readText();
        if (m_p == m_end)
            fail("unterminated element <" + xml::excerpt(m_openElements.back()) + ">");
        if (*m_p == '&') {
            readReference();
        } else if (m_end - m_p < 2) {
            // Steps past the '<' so that the reported position is the end of the text. The test
            // also ensures that m_p[1] below exists.
            ++m_p;
            fail("unexpected end of the text after '<'");
        } else if (m_p[1] == '/') {
            readEndTag();
        } else if (m_p[1] == '?') {
            readProcessingInstruction();
        } else if (at("<!--")) {
            readComment();
        } else if (at("<![CDATA[")) {
            readCdata();
        } else if (m_p[1] == '!') {
            fail("invalid markup");
        } else {
            readStartTag();
        }
    }
}

// Leaves m_p at '<', '&' or the end of the document, the three cases readElementTree goes on to
// distinguish.
void StrictXmlReader::readText()
{
    for (;;) {
        m_p = skipPlainText(m_p, m_end);
        if (m_p == m_end || *m_p == '<' || *m_p == '&')
            return;
        if (*m_p == ']') {
            if (at("]]>"))
                fail("\"]]>\" in text");
            // Advances by one bracket, not two, so that "]]]>" is caught: its first ']' does not
            // start "]]>", its second does.
            ++m_p;
        } else {
            skipChar();
        }
    }
}

// Only validates and steps past the ';'. Since the whole reference is consumed here, "&lt;" or
// "&quot;" does not act as markup or as a closing quote.
void StrictXmlReader::readReference()
{
    const char *start = m_p++;
    if (m_p < m_end && *m_p == '#') {
        ++m_p;
        const bool hex = m_p < m_end && *m_p == 'x';
        if (hex)
            ++m_p;
        std::uint32_t value = 0;
        int digits = 0;
        for (; m_p < m_end; ++m_p, ++digits) {
            const char c = *m_p;
            std::uint32_t digit = 0;
            if (c >= '0' && c <= '9')
                digit = std::uint32_t(c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                digit = std::uint32_t(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F')
                digit = std::uint32_t(c - 'A' + 10);
            else
                break;
            // Capped after each digit at 0x110000, one above the last code point, so no number of
            // digits can overflow: 0x110000 * 16 + 15 still fits in 32 bits. Once reached, the cap
            // holds and isChar refuses the value.
            value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
        }
        if (digits == 0 || m_p == m_end || *m_p != ';')
            fail("malformed character reference");
        ++m_p;
        if (!xml::isChar(value)) {
            // Back to the '&', so that the error points at the reference and not behind it.
            m_p = start;
            fail("reference to a character that XML does not allow");
        }
        return;
    }
    const std::string_view name = readName();
    if (m_p == m_end || *m_p != ';')
        fail("malformed entity reference");
    ++m_p;
    // After a document type declaration with a subset, the entity might be declared in something
    // this reader does not process, so the document is unsupported; without one it is plainly not
    // well-formed.
    if (!isPredefinedEntity(name)) {
        m_p = start;
        fail("reference to an undefined entity &" + xml::excerpt(name) + ";",
             m_hasDtd ? Kind::Unsupported : Kind::NotWellFormed);
    }
}

void StrictXmlReader::readStartTag()
{
    // The stack holds the open ancestors: with 256 of them this element would be level 257. That
    // applies to an empty element as well, although it is never pushed.
    if (m_openElements.size() == maxDepth)
        fail("an element deeper than " + std::to_string(maxDepth) + " levels", Kind::TooDeep);
    ++m_p; // '<'
    const std::string_view name = readName();
    m_attributes.clear();
    m_attributeNames.clear();
    bool empty = false;
    for (;;) {
        // Whitespace is optional before '>' and '/' but required before an attribute, so
        // a="1"b="2" fails.
        const bool spaced = skipSpace();
        if (m_p == m_end)
            fail("unterminated start tag <" + xml::excerpt(name) + ">");
        if (*m_p == '>') {
            ++m_p;
            break;
        }
        if (*m_p == '/') {
            ++m_p;
            expect('>', "malformed start tag");
            empty = true;
            break;
        }
        if (!spaced)
            fail("missing whitespace before an attribute");
        Attribute attribute;
        attribute.name = readName();
        // Recorded for every attribute, before the handler is asked, so that duplicates are found
        // among those it does not keep as well.
        m_attributeNames.push_back(std::uint32_t(attribute.name.data() - m_begin));
        skipSpace();
        expect('=', "attribute without value");
        skipSpace();
        if (m_p == m_end || (*m_p != '"' && *m_p != '\''))
            fail("attribute value without quotes");
        const char quote = *m_p++;
        const char *value = m_p;
        for (;;) {
            // Stops at either quote; the one that did not open the value is passed by skipChar
            // below.
            m_p = skipPlainAttributeValue(m_p, m_end);
            if (m_p == m_end)
                fail("unterminated attribute value");
            const char c = *m_p;
            if (c == quote)
                break;
            if (c == '<')
                fail("'<' in an attribute value");
            if (c == '&')
                readReference();
            else
                skipChar();
        }
        attribute.rawValue = {value, std::size_t(m_p - value)};
        ++m_p;
        if (m_handler.keepsAttribute(attribute.name))
            m_attributes.push_back(attribute);
    }
    // Has to precede startElement, so that the handler never sees an element with a repeated
    // attribute.
    checkUniqueAttributes();
    // The span refers to m_attributes, which the next start tag clears, so a handler may use it
    // only during the call; the names and values are views into the document.
    m_handler.startElement(name, m_attributes, m_p);
    // An empty element gets both calls here and is not pushed, since no end tag will come for it.
    if (empty)
        m_handler.endElement(m_p);
    else
        m_openElements.push_back(name);
}

// An attribute name ends at the blank or '=' that follows it.
std::string_view StrictXmlReader::attributeNameAt(std::uint32_t offset) const
{
    // Needs no check against m_end: readStartTag has already found a '=' after each recorded name,
    // with at most whitespace between.
    const char *const begin = m_begin + offset;
    const char *end = begin;
    while (*end != '=' && *end != ' ' && *end != '\t' && *end != '\n' && *end != '\r')
        ++end;
    return {begin, std::size_t(end - begin)};
}

void StrictXmlReader::checkUniqueAttributes()
{
    // Does not return, as fail throws. The position given is the end of the start tag, where m_p
    // stands by now.
    const auto duplicate = [this](std::string_view name) { fail("attribute \"" + xml::excerpt(name) + "\" given twice"); };
    // Elements have a handful of attributes; sorting only for many. The
    // names are kept as 4-byte offsets, so that even a start tag of
    // megabytes of attributes needs less memory than its own text.
    std::vector<std::uint32_t> &names = m_attributeNames;
    // Up to 16 names take at most 16 * 15 / 2 = 120 comparisons.
    if (names.size() <= 16) {
        for (std::size_t i = 1; i < names.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (attributeNameAt(names[i]) == attributeNameAt(names[j]))
                    duplicate(attributeNameAt(names[i]));
            }
        }
        return;
    }
    // Sorting brings equal names next to each other, so one pass over neighbours finds a
    // duplicate. It reorders only the offsets, not the attributes passed to the handler.
    std::sort(names.begin(), names.end(),
              [this](std::uint32_t a, std::uint32_t b) { return attributeNameAt(a) < attributeNameAt(b); });
    const auto same = std::adjacent_find(names.begin(), names.end(), [this](std::uint32_t a, std::uint32_t b) {
        return attributeNameAt(a) == attributeNameAt(b);
    });
    if (same != names.end())
        duplicate(attributeNameAt(*same));
}

void StrictXmlReader::readEndTag()
{
    const char *tag = m_p;
    m_p += 2; // "</"
    const std::string_view name = readName();
    skipSpace();
    expect('>', "malformed end tag");
    if (name != m_openElements.back()) {
        // Points the error at the "</" of the offending tag.
        m_p = tag;
        fail("end tag </" + xml::excerpt(name) + "> where </" + xml::excerpt(m_openElements.back()) + "> belongs");
    }
    // Passes the position of "</", not m_p, as the end of the content: in "<a>hi</a>" the content
    // runs from byte 3 to byte 5.
    m_handler.endElement(tag);
    m_openElements.pop_back();
}

void StrictXmlReader::readComment()
{
    // Skipping all four characters first keeps "<!-->" from counting as a complete comment.
    m_p += 4; // "<!--"
    for (;;) {
        if (m_p == m_end)
            fail("unterminated comment");
        if (at("--")) {
            // Two hyphens may only belong to the closing "-->", so a comment ending in "--->" is
            // refused.
            if (!at("-->"))
                fail("\"--\" inside a comment");
            m_p += 3;
            return;
        }
        skipChar();
    }
}

void StrictXmlReader::readCdata()
{
    m_p += 9; // "<![CDATA["
    // at() is false when fewer than three bytes are left, so the loop gets to the end test rather
    // than past it. '<' and '&' have no meaning here and go through skipChar like other
    // characters.
    while (!at("]]>")) {
        if (m_p == m_end)
            fail("unterminated CDATA section");
        skipChar();
    }
    m_p += 3;
}

void StrictXmlReader::readProcessingInstruction()
{
    m_p += 2; // "<?"
    const std::string_view target = readName();
    // Setting bit 0x20 maps capitals to small letters, so "XML" and "Xml" are refused too. The
    // size test lets longer targets that begin with these letters through.
    if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
        fail("XML declaration not at the start of the document");
    if (at("?>")) {
        m_p += 2;
        return;
    }
    // Whitespace must separate the target from its data; only "?>" may follow the name directly,
    // as handled above.
    if (!skipSpace())
        fail("malformed processing instruction");
    while (!at("?>")) {
        if (m_p == m_end)
            fail("unterminated processing instruction");
        skipChar();
    }
    m_p += 2;
}
