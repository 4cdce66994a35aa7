// Differential fuzzer: the guide parser must take for well-formed exactly
// the documents that expat, a conforming non-validating XML processor,
// takes for well-formed. Allowed differences, each by design:
// - a well-formed document that breaks a guide rule (a channel without
//   "icon", a bad time) fails the load but passes expat; a rule broken at
//   an element's end tag stops the load there, before the rest of the
//   document is checked, so such a failure says nothing about the rest;
// - the parser refuses declarations inside a document type declaration and
//   references to entities that only a document type definition could
//   declare, which expat may accept;
// - names follow the current (fifth) edition of XML 1.0, whose name
//   characters are a superset of the older tables that expat uses;
// - the parser refuses elements nested deeper than StrictXmlReader::maxDepth,
//   which expat accepts; no real guide comes near that depth.

#include "epg/guide_error.h"
#include "epg/guide_parser.h"
#include "epg/guide_text.h"
#include "xml/strict_xml_reader.h"
#include "xml/xml_chars.h"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
enum class Loader { Loaded, BrokeGuideRule, NotWellFormed, Unsupported, TooDeep };

Loader load(const std::uint8_t *data, std::size_t size)
{
    std::optional<GuideText> text =
        GuideText::fromUtf8(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!text)
        return Loader::NotWellFormed;
    try {
        parseGuide(*text);
        return Loader::Loaded;
    } catch (const XmlSyntaxError &error) {
        switch (error.kind()) {
        case XmlSyntaxError::Kind::Unsupported:
            return Loader::Unsupported;
        case XmlSyntaxError::Kind::TooDeep:
            return Loader::TooDeep;
        case XmlSyntaxError::Kind::NotWellFormed:
        case XmlSyntaxError::Kind::TooLarge: // inputs here are far smaller
            break;
        }
        return Loader::NotWellFormed;
    } catch (const GuideError &) {
        return Loader::BrokeGuideRule;
    }
}

struct Expat {
    bool accepted = false;
    bool sawDtd = false; // an external subset or an internal subset
    std::size_t depth = 0;
    std::size_t deepest = 0; // of the elements expat reported before it stopped
    XML_Error error = XML_ERROR_NONE;
    XML_Index errorByte = 0;
};

Expat parseWithExpat(const std::uint8_t *data, std::size_t size)
{
    Expat result;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &result);
    XML_SetStartDoctypeDeclHandler(parser, [](void *user, const XML_Char *, const XML_Char *systemId,
                                              const XML_Char *publicId, int hasInternalSubset) {
        static_cast<Expat *>(user)->sawDtd = systemId || publicId || hasInternalSubset;
    });
    XML_SetElementHandler(
        parser,
        [](void *user, const XML_Char *, const XML_Char **) {
            Expat &expat = *static_cast<Expat *>(user);
            expat.deepest = std::max(expat.deepest, ++expat.depth);
        },
        [](void *user, const XML_Char *) { --static_cast<Expat *>(user)->depth; });
    result.accepted = XML_Parse(parser, reinterpret_cast<const char *>(data), int(size), XML_TRUE) == XML_STATUS_OK;
    if (!result.accepted) {
        result.error = XML_GetErrorCode(parser);
        result.errorByte = XML_GetCurrentByteIndex(parser);
    }
    XML_ParserFree(parser);
    return result;
}

bool expatAccepts(const std::string &text)
{
    XML_Parser parser = XML_ParserCreate("UTF-8");
    const bool accepted = XML_Parse(parser, text.data(), int(text.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return accepted;
}

// Whether expat stopped at a character that the fifth edition allows in
// names and expat's older tables do not. Beyond that point the two cannot
// be compared.
bool stoppedAtNewNameChar(const Expat &expat, const std::uint8_t *data, std::size_t size)
{
    if (expat.accepted || expat.error != XML_ERROR_INVALID_TOKEN || expat.errorByte < 0
        || std::size_t(expat.errorByte) >= size)
        return false;
    const std::uint8_t *at = data + expat.errorByte;
    char32_t c = 0;
    const std::size_t length = *at >= 0x80 ? xml::decodeUtf8(at, size - std::size_t(expat.errorByte), c) : 0;
    if (length == 0)
        return false;
    const std::string character(reinterpret_cast<const char *>(at), length);
    return (xml::isNameChar(c) && !expatAccepts("<a" + character + "/>"))
           || (xml::isNameStartChar(c) && !expatAccepts("<" + character + "/>"));
}

[[noreturn]] void difference(const char *what, const Expat &expat)
{
    std::fprintf(stderr, "DIFFERENCE: %s (expat: %s at byte %lld)\n", what,
                 expat.accepted ? "accepted" : XML_ErrorString(expat.error), static_cast<long long>(expat.errorByte));
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > (1 << 20))
        return -1;
    const Loader loader = load(data, size);
    const Expat expat = parseWithExpat(data, size);
    if (stoppedAtNewNameChar(expat, data, size))
        return 0;

    if (expat.accepted && loader == Loader::NotWellFormed)
        difference("the parser rejects a document that expat accepts", expat);
    if (loader == Loader::Unsupported && !expat.sawDtd)
        difference("the parser reports a document type definition that expat did not see", expat);
    if (loader == Loader::TooDeep && expat.accepted && expat.deepest <= StrictXmlReader::maxDepth)
        difference("the parser reports nesting deeper than expat saw", expat);
    if (!expat.accepted && loader == Loader::Loaded)
        difference("the parser accepts a document that expat rejects", expat);
    return 0;
}
