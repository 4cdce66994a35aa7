#pragma once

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
QString textContent(std::string_view rawContent);

// An attribute's value, normalised: tab, LF and CR become blanks.
std::string attributeValue(std::string_view rawValue);

// Whether attributeValue() would return the raw bytes unchanged.
bool isPlainAttributeValue(std::string_view rawValue);

} // namespace xml
