#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>

// Decoding of raw parts of a document that StrictXmlReader has accepted.
// Line ends are normalised as XML says (CR LF and a lone CR become LF), the
// five predefined entities and character references are decoded, and every
// U+008A that stands in the text itself becomes U+000B (one that a character
// reference writes stays as it is).
namespace xml {

// All character data and CDATA of an element's content, at any depth, in
// document order; markup, comments and processing instructions are dropped.
// Keeps at most `maxLength` UTF-16 code units, cut before a character that
// would not fit whole, and decodes no more of the content than that needs.
QString textContent(std::string_view rawContent, qsizetype maxLength);

// The same text as UTF-8 bytes, for texts held compactly.
QByteArray textContentUtf8(std::string_view rawContent, qsizetype maxLength);

// An attribute's value, normalised: tab, LF and CR become blanks.
std::string attributeValue(std::string_view rawValue);

// Whether attributeValue() would return the raw bytes unchanged.
bool isPlainAttributeValue(std::string_view rawValue);

// The start of a name or value for a failure description: at most 40
// bytes, cut at a character boundary and marked with "…" when cut.
std::string excerpt(std::string_view utf8);

} // namespace xml
