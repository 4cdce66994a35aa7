#include "xml/xml_text.h"

#include <algorithm>
#include <cstring>

namespace {
bool needsDecoding(char c)
{
    return c == '<' || c == '&' || c == '\r' || c == '\xC2';
}

void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Decodes the reference at text[i] ('&'), already known to be well-formed;
// returns the index after its ';'.
std::size_t appendReference(std::string &out, std::string_view text, std::size_t i)
{
    const std::size_t end = text.find(';', i);
    const std::string_view name = text.substr(i + 1, end - i - 1);
    if (name[0] == '#') {
        const bool hex = name.size() > 1 && name[1] == 'x';
        char32_t value = 0;
        for (char c : name.substr(hex ? 2 : 1))
            value = value * (hex ? 16 : 10) + char32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        appendUtf8(out, value);
    } else {
        out += name == "lt" ? '<' : name == "gt" ? '>' : name == "amp" ? '&' : name == "apos" ? '\'' : '"';
    }
    return end + 1;
}

// Appends text[i], which is not markup or a reference; returns the next index.
std::size_t appendLiteral(std::string &out, std::string_view text, std::size_t i, char newline)
{
    const char c = text[i];
    if (c == '\r') {
        out += newline;
        return i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1;
    }
    if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\x8A') {
        out += '\x0B';
        return i + 2;
    }
    out += c;
    return i + 1;
}

bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Bytes of the longest run of whole characters at the start of `utf8` that
// takes at most `maxLength` UTF-16 code units.
std::size_t prefixWithin(std::string_view utf8, qsizetype maxLength)
{
    std::size_t end = 0;
    for (qsizetype length = 0; end < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[end]);
        const std::size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        length += bytes == 4 ? 2 : 1; // a surrogate pair beyond the BMP
        if (length > maxLength || end + bytes > utf8.size())
            break;
        end += bytes;
    }
    return end;
}

// The start of `utf8` that the cap keeps; as many code units as bytes at most.
std::string_view keptPart(std::string_view utf8, qsizetype maxLength)
{
    return utf8.size() <= std::size_t(maxLength) ? utf8 : utf8.substr(0, prefixWithin(utf8, maxLength));
}

std::size_t skipPast(std::string_view text, std::size_t i, std::string_view terminator)
{
    return text.find(terminator, i) + terminator.size();
}

// Skips a start or end tag; '>' may stand inside its quoted attribute values.
std::size_t skipTag(std::string_view text, std::size_t i)
{
    char quote = 0;
    for (;; ++i) {
        const char c = text[i];
        if (quote)
            quote = c == quote ? 0 : quote;
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '>')
            return i + 1;
    }
}
} // namespace

namespace xml {

namespace {
// The decoded, capped text content: a view of `raw` itself when nothing in
// the kept part needs decoding, else of `out`.
std::string_view decodeContent(std::string_view raw, qsizetype maxLength, std::string &out)
{
    // A UTF-16 code unit takes at most three bytes of UTF-8, so this many
    // decoded bytes hold maxLength code units of whole characters.
    const std::size_t enough = 3 * std::size_t(maxLength) + 3;
    std::size_t i = 0;
    while (i < raw.size() && i < enough && !needsDecoding(raw[i]))
        ++i;
    if (i == raw.size() || i == enough)
        return keptPart(raw.substr(0, i), maxLength);

    // Decoding never makes a text longer, and stops a reference past enough.
    out.reserve(std::min(raw.size(), enough + 4));
    out.assign(raw.substr(0, i));
    while (i < raw.size() && out.size() < enough) {
        const char c = raw[i];
        if (c == '&') {
            i = appendReference(out, raw, i);
        } else if (!needsDecoding(c)) {
            // A run of plain text at once: most of a description is.
            const std::size_t limit = std::min(raw.size(), i + (enough - out.size()));
            std::size_t end = i + 1;
            while (end < limit && !needsDecoding(raw[end]))
                ++end;
            out.append(raw.data() + i, end - i);
            i = end;
        } else if (c != '<') {
            i = appendLiteral(out, raw, i, '\n');
        } else if (raw.compare(i, 9, "<![CDATA[") == 0) {
            const std::size_t end = raw.find("]]>", i + 9);
            for (i += 9; i < end && out.size() < enough;)
                i = appendLiteral(out, raw, i, '\n');
            i = end + 3;
        } else if (raw.compare(i, 4, "<!--") == 0) {
            i = skipPast(raw, i + 4, "-->");
        } else if (raw.compare(i, 2, "<?") == 0) {
            i = skipPast(raw, i + 2, "?>");
        } else {
            i = skipTag(raw, i);
        }
    }
    return keptPart(out, maxLength);
}

// Texts are decoded one at a time on each thread: one buffer, of at most the
// cap's size, serves them all.
std::string &scratchBuffer()
{
    thread_local std::string scratch;
    scratch.clear();
    return scratch;
}
} // namespace

QString textContent(std::string_view raw, qsizetype maxLength)
{
    const std::string_view text = decodeContent(raw, maxLength, scratchBuffer());
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QByteArray textContentUtf8(std::string_view raw, qsizetype maxLength)
{
    const std::string_view text = decodeContent(raw, maxLength, scratchBuffer());
    return QByteArray(text.data(), qsizetype(text.size()));
}

bool isPlainAttributeValue(std::string_view raw)
{
    for (char c : raw) {
        if (c == '&' || c == '\t' || c == '\n' || c == '\r' || c == '\xC2')
            return false;
    }
    return true;
}

std::string excerpt(std::string_view utf8)
{
    constexpr std::size_t longest = 40;
    if (utf8.size() <= longest)
        return std::string(utf8);
    std::size_t end = longest;
    while (end > 0 && isContinuationByte(utf8[end]))
        --end;
    return std::string(utf8.substr(0, end)) + "\u2026";
}

std::string attributeValue(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        const char c = raw[i];
        if (c == '&') {
            i = appendReference(out, raw, i);
        } else if (c == '\t' || c == '\n') {
            out += ' ';
            ++i;
        } else {
            i = appendLiteral(out, raw, i, ' ');
        }
    }
    return out;
}

} // namespace xml
