#pragma once

// The parser's own records of a guide document: what the collector notes
// while the reader checks the document, and what the builders turn into
// channels and programmes. Internal to the guide parser.

#include "epg/guide_error.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

namespace GuideParsing {

[[noreturn]] inline void fail(const QString &why)
{
    throw GuideError(why.toStdString());
}

// A part of the document as an offset and a length: documents are shorter
// than StrictXmlReader::maxDocumentBytes, so 32 bits each suffice, and a
// record of a few parts stays smaller than the text it describes.
struct Span {
    static constexpr std::uint32_t absent = UINT32_MAX;
    std::uint32_t offset = absent;
    std::uint32_t length = 0;
    explicit operator bool() const { return offset != absent; }
};

using RawAttribute = std::optional<std::string_view>;

// A "channel" element; one without the children a channel needs fails the
// load at its end tag.
struct ChannelRecord {
    qint64 id = -1;
    Span displayName;
    Span url;
};

// Where an attribute's value starts in the document, or `absent`; it ends
// at the next quote like the one before it.
using AttributePlace = std::uint32_t;

// A programme whose "channel" attribute could name a channel id.
struct ProgrammeRecord {
    qint64 channel = -1;
    AttributePlace start = Span::absent;
    AttributePlace stop = Span::absent;
    Span title;
    Span description;
};

// The document's text at the places that records hold.
struct DocumentPlaces {
    std::string_view document;

    std::string_view view(Span span) const { return document.substr(span.offset, span.length); }
    RawAttribute attribute(AttributePlace place) const
    {
        if (place == Span::absent)
            return std::nullopt;
        const char quote = document[place - 1];
        return document.substr(place, document.find(quote, place) - place);
    }
};

inline QString programmePlace(qint64 channel)
{
    return QStringLiteral("A programme of channel %1").arg(channel);
}

inline void checkProgrammeChildren(const ProgrammeRecord &programme)
{
    if (!programme.title)
        fail(QStringLiteral("%1 has no \"title\" element").arg(programmePlace(programme.channel)));
    if (!programme.description)
        fail(QStringLiteral("%1 has no \"desc\" element").arg(programmePlace(programme.channel)));
}

} // namespace GuideParsing
