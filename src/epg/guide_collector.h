#pragma once

#include "epg/guide_parser.h"
#include "epg/guide_records.h"
#include "epg/programme_prebuilder.h"
#include "xml/strict_xml_reader.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace GuideParsing {

// Collects what the channel list is made of while the reader checks the
// document: every "channel" element with its first "display-name" and "url"
// children, and every "programme" element that names a channel id. Records
// hold places in the document, not copies; text is decoded later, and only
// for programmes that belong to a channel. What is known to fail the load
// at an element's end tag fails it there, before more is collected.
// Programmes complete at their end tag go to the prebuilder in runs.
class GuideCollector : public StrictXmlReader::Handler {
public:
    GuideCollector(DocumentPlaces document, const GuideParseOptions &options);

    bool keepsAttribute(std::string_view name) const override;
    void startElement(std::string_view name, std::span<const StrictXmlReader::Attribute> attributes,
                      const char *content) override;
    void endElement(const char *contentEnd) override;

    // After the read: the last run goes too, unless the guide was too small
    // for any run before (then building it here is quicker than starting
    // threads for it).
    void finishPrebuilding();

    // The entries built ahead; all are built once finishPrebuilding() and
    // then prebuilt().finish() returned.
    ProgrammePrebuilder &prebuilt() { return m_prebuilder; }

    const std::deque<ChannelRecord> &channels() const { return m_channels; }
    const std::deque<ProgrammeRecord> &programmes() const { return m_programmes; }

    // Groups the programmes by channel once all are read (keeping document
    // order within a channel) for programmesOf. Guides list a channel's
    // programmes one after another, so most programmes have the channel of
    // the one before and cost no lookup.
    void indexProgrammes();

    // Indices of the programmes of a channel, in document order.
    std::span<const std::uint32_t> programmesOf(qint64 channel) const;

private:
    enum class Kind : unsigned char { Other, Channel, Programme };

    // The first "display-name", "url", "title" or "desc" child of its parent.
    enum class Field : unsigned char { None, DisplayName, Url, Title, Description };

    struct Open {
        Kind kind = Kind::Other;
        Field field = Field::None;
        bool hasIcon = false; // of an open channel
        std::size_t index = 0; // of the channel or programme, or of the parent of a field
        RawAttribute iconSource; // of an open channel
    };

    std::uint32_t offsetOf(const char *p) const { return std::uint32_t(p - m_document.document.data()); }
    AttributePlace place(const RawAttribute &raw) const { return raw ? offsetOf(raw->data()) : Span::absent; }

    Span &content(const Open &open);
    void claimChannelChild(Open &parent, std::string_view name, std::span<const StrictXmlReader::Attribute> attributes,
                           Open &open);
    void claimProgrammeChild(std::size_t index, std::string_view name, Open &open);
    void finishChannel(const Open &open);
    // A programme of a channel already read is complete at its end tag;
    // then its entry can be built before the whole document is read.
    bool finishProgramme(const ProgrammeRecord &programme) const;
    // A complete programme that no other holds goes to the pending run; so
    // the runs hold ascending indices. A run ends at the first change of
    // channel after a minimum length, so that mostly a run is one channel's
    // programmes, or at its full length.
    void collectForPrebuilding(std::size_t index);
    void handOverPendingRun();

    const DocumentPlaces m_document;
    std::size_t m_openProgrammes = 0;
    ProgrammePrebuilder::Programmes m_pendingRun;
    std::vector<Open> m_open;
    // Deques grow without copying what they hold, so a load never holds a
    // list twice.
    std::deque<ChannelRecord> m_channels;
    std::deque<ProgrammeRecord> m_programmes;
    std::unordered_set<qint64> m_channelIds; // of the channels read so far
    std::vector<std::uint32_t> m_byChannel; // programme indices, grouped by channel
    std::unordered_map<qint64, std::pair<std::uint32_t, std::uint32_t>> m_groups; // channel: [begin, end) in m_byChannel
    // Last, so that its threads end before the records they read go, also
    // when the read fails.
    ProgrammePrebuilder m_prebuilder;
};

} // namespace GuideParsing
