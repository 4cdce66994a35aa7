/*
 * Classifies characters for XML parsing and decodes UTF-8, without any state. isSpace takes a raw
 * byte, while the other tests take a code point, so bytes of 0x80 and above go through decodeUtf8
 * first, as in StrictXmlReader::readName.
 */
#pragma once

#include <cstddef>
#include <cstdint>

// Character classes of XML 1.0 (fifth edition) over UTF-8 text.
namespace xml {

// The gaps are the other control characters below 0x20, the surrogates, and U+FFFE and U+FFFF.
inline bool isChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

inline bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline bool isNameStartChar(char32_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF)
           || (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D)
           || (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF)
           || (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

inline bool isNameChar(char32_t c)
{
    if (c < 0x80)
        return isNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9');
    return isNameStartChar(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Decodes one UTF-8 sequence of at most `available` bytes at `p` (first
// byte >= 0x80). Returns its length, or 0 when it is not well-formed UTF-8
// (overlong forms, surrogates and values beyond U+10FFFF included).
inline std::size_t decodeUtf8(const unsigned char *p, std::size_t available, char32_t &c)
{
    // Tests the index first, so a sequence cut off by the end of the text is refused without
    // reading past it.
    const auto continuation = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return i < available && p[i] >= low && p[i] <= high;
    };
    const unsigned char lead = p[0];
    // 0xC0 and 0xC1 could only encode values below 0x80, which is overlong. C3 A9 gives 3 << 6 |
    // 0x29 = U+00E9.
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (!continuation(1))
            return 0;
        c = char32_t(lead & 0x1F) << 6 | (p[1] & 0x3F);
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
        // give a surrogate.
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        if (!continuation(1, low, high) || !continuation(2))
            return 0;
        c = char32_t(lead & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would
        // exceed U+10FFFF.
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        if (!continuation(1, low, high) || !continuation(2) || !continuation(3))
            return 0;
        c = char32_t(lead & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
        return 4;
    }
    return 0;
}

} // namespace xml
