/*
 * Gathers channels and programmes from the XML reader's element events, keeping places in the
 * document for their texts. startElement() pushes an entry that says which record or field the
 * element belongs to; endElement() pops it, closes the field's span and checks the finished
 * record. Programmes whose channel has already ended are grouped into runs for the prebuilder
 * while reading goes on. After the last element, finishPrebuilding() hands over the remaining run
 * and indexProgrammes() prepares the lookup that programmesOf() answers from.
 */
#include "epg/guide_collector.h"

#include "xml/xml_text.h"

#include <QString>

#include <charconv>
#include <optional>
#include <string>
#include <system_error>

namespace GuideParsing {

namespace {
RawAttribute findAttribute(std::span<const StrictXmlReader::Attribute> attributes, std::string_view name)
{
    for (const StrictXmlReader::Attribute &attribute : attributes) {
        if (attribute.name == name)
            return attribute.rawValue;
    }
    return std::nullopt;
}

std::string attributeText(std::string_view raw)
{
    return xml::isPlainAttributeValue(raw) ? std::string(raw) : xml::attributeValue(raw);
}

// Optional sign and decimal digits within 64 bits; anything else is no id.
qint64 readId(const RawAttribute &raw)
{
    if (!raw)
        return -1;
    const std::string text = attributeText(*raw);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (i == 0 && (c == '+' || c == '-'))))
            return -1;
    }
    // The loop above lets through an empty text, a lone sign and numbers beyond 64 bits;
    // toLongLong refuses those, so they give -1 too.
    bool ok = false;
    const qint64 id = QByteArrayView(text.data(), qsizetype(text.size())).toLongLong(&ok, 10);
    return ok ? id : -1;
}

// A programme belongs to the channels whose id, written in decimal, is its
// "channel" text; nullopt when the text is no id written that way, so the
// programme can belong to no channel.
std::optional<qint64> channelKey(std::string_view raw)
{
    const std::string decoded = xml::isPlainAttributeValue(raw) ? std::string() : xml::attributeValue(raw);
    const std::string_view text = decoded.empty() ? raw : std::string_view(decoded);
    qint64 id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    // Writing the number back refuses other spellings: "007" reads as 7, is written "7" and so
    // does not match; "-0" fails likewise. The buffer is large enough for a 64-bit value, which
    // takes at most 20 characters with its sign.
    char written[24];
    const auto result = std::to_chars(written, written + sizeof written, id);
    if (std::string_view(written, std::size_t(result.ptr - written)) != text)
        return std::nullopt;
    return id;
}

bool isBase64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return false;
    const auto isAlphabet = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    };
    // At most two closing "=" count as padding, and what precedes them must be in the alphabet:
    // "QQ==" passes with padding 2, while "Q===" fails at its second character. An empty text
    // passes.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        if (!isAlphabet(text[i]))
            return false;
    }
    return true;
}

QString channelPlace(qint64 id)
{
    return QStringLiteral("Channel %1").arg(id);
}
} // namespace

GuideCollector::GuideCollector(DocumentPlaces document, const GuideParseOptions &options)
    : m_document(document), m_prebuilder(document, options)
{
    m_open.reserve(StrictXmlReader::maxDepth);
}

bool GuideCollector::keepsAttribute(std::string_view name) const
{
    // These are the names startElement() and claimChannelChild() look up; an attribute newly read
    // there must be added here too.
    return name == "id" || name == "channel" || name == "start" || name == "stop" || name == "src";
}

void GuideCollector::startElement(std::string_view name, std::span<const StrictXmlReader::Attribute> attributes,
                                  const char *content)
{
    Open open;
    if (!m_open.empty()) {
        Open &parent = m_open.back();
        // A child is claimed by its parent's kind, so only direct children count: a "title" deeper
        // inside a programme is left alone.
        if (parent.kind == Kind::Channel)
            claimChannelChild(parent, name, attributes, open);
        else if (parent.kind == Kind::Programme)
            claimProgrammeChild(parent.index, name, open);
        if (open.field != Field::None)
            this->content(open).offset = offsetOf(content);
    }
    if (name == "channel") {
        open.kind = Kind::Channel;
        open.index = m_channels.size();
        m_channels.push_back({readId(findAttribute(attributes, "id")), {}, {}});
    } else if (name == "programme") {
        const RawAttribute channel = findAttribute(attributes, "channel");
        // A programme without a usable channel text gets no record; it is not counted as open and
        // its children are not claimed.
        if (const std::optional<qint64> key = channel ? channelKey(*channel) : std::nullopt) {
            open.kind = Kind::Programme;
            open.index = m_programmes.size();
            m_programmes.push_back({*key, place(findAttribute(attributes, "start")),
                                    place(findAttribute(attributes, "stop")), {}, {}});
            ++m_openProgrammes;
        }
    }
    m_open.push_back(open);
}

void GuideCollector::endElement(const char *contentEnd)
{
    const Open open = m_open.back();
    m_open.pop_back();
    if (open.field != Field::None) {
        Span &field = content(open);
        field.length = offsetOf(contentEnd) - field.offset;
    }
    if (open.kind == Kind::Channel) {
        finishChannel(open);
    } else if (open.kind == Kind::Programme) {
        const bool complete = finishProgramme(m_programmes[open.index]);
        --m_openProgrammes;
        // A programme nested in another ends while the outer one is still open, so it is not
        // queued; the outer one is, once the count is back at 0. One that was not queued keeps its
        // record, and ChannelBuilder can build it later.
        if (complete && m_openProgrammes == 0)
            collectForPrebuilding(open.index);
    }
}

void GuideCollector::finishPrebuilding()
{
    // The last run goes however short it is, as no further programme will come to push it out.
    if (m_prebuilder.working())
        handOverPendingRun();
}

// A counting sort by channel: group sizes first, then ranges, then the indices. Programmes of
// channels 7, 7, 9, 7 give 7 the range 0 to 3 and 9 the range 3 to 4, with m_byChannel holding 0,
// 1, 3, 2. Channels must have ended before this runs, since m_channelIds decides whose programmes
// are kept.
void GuideCollector::indexProgrammes()
{
    std::vector<std::uint32_t> groupOf; // of each programme
    groupOf.reserve(m_programmes.size());
    std::vector<qint64> groupChannels;
    std::vector<std::uint32_t> groupSizes;
    {
        std::unordered_map<qint64, std::uint32_t> groups;
        constexpr std::uint32_t none = UINT32_MAX; // the programme's channel is not there
        qint64 channel = 0;
        std::uint32_t group = none;
        bool first = true;
        for (const ProgrammeRecord &programme : m_programmes) {
            // Neighbouring programmes of one channel reuse the last lookup. The flag is needed
            // because channel starts at 0: a first programme of channel 0 would otherwise pass as
            // already looked up and be left out.
            if (first || programme.channel != channel) {
                first = false;
                channel = programme.channel;
                group = none;
                // Nobody asks for a channel that is not there.
                if (m_channelIds.contains(channel)) {
                    const auto [found, added] = groups.try_emplace(channel, std::uint32_t(groupSizes.size()));
                    if (added) {
                        groupChannels.push_back(channel);
                        groupSizes.push_back(0);
                    }
                    group = found->second;
                }
            }
            groupOf.push_back(group);
            if (group != none)
                ++groupSizes[group];
        }
    }
    std::vector<std::uint32_t> next(groupSizes.size()); // where the group's next index goes
    std::uint32_t begin = 0;
    m_groups.reserve(groupSizes.size());
    for (std::size_t group = 0; group < groupSizes.size(); ++group) {
        next[group] = begin;
        m_groups.emplace(groupChannels[group], std::pair{begin, begin + groupSizes[group]});
        begin += groupSizes[group];
    }
    m_byChannel.resize(begin);
    // Ascending i keeps each channel's programmes in document order, and next moves on by one with
    // each index placed.
    for (std::uint32_t i = 0; i < groupOf.size(); ++i) {
        if (groupOf[i] != UINT32_MAX)
            m_byChannel[next[groupOf[i]]++] = i;
    }
}

std::span<const std::uint32_t> GuideCollector::programmesOf(qint64 channel) const
{
    const auto found = m_groups.find(channel);
    if (found == m_groups.end())
        return {};
    return std::span<const std::uint32_t>(m_byChannel).subspan(found->second.first,
                                                           found->second.second - found->second.first);
}

Span &GuideCollector::content(const Open &open)
{
    switch (open.field) {
    case Field::DisplayName:
        return m_channels[open.index].displayName;
    case Field::Url:
        return m_channels[open.index].url;
    case Field::Description:
        return m_programmes[open.index].description;
    default:
        return m_programmes[open.index].title;
    }
}

void GuideCollector::claimChannelChild(Open &parent, std::string_view name,
                                       std::span<const StrictXmlReader::Attribute> attributes, Open &open)
{
    ChannelRecord &channel = m_channels[parent.index];
    if (name == "display-name" && !channel.displayName) {
        open = {Kind::Other, Field::DisplayName, false, parent.index, {}};
    } else if (name == "url" && !channel.url) {
        open = {Kind::Other, Field::Url, false, parent.index, {}};
    } else if (name == "icon" && !parent.hasIcon) {
        // Kept apart from iconSource, so that an icon without "src" still counts as present.
        parent.hasIcon = true;
        parent.iconSource = findAttribute(attributes, "src");
    }
}

void GuideCollector::claimProgrammeChild(std::size_t index, std::string_view name, Open &open)
{
    ProgrammeRecord &programme = m_programmes[index];
    if (name == "title" && !programme.title)
        open = {Kind::Other, Field::Title, false, index, {}};
    // Like the title, the first "desc" counts; guides give one per
    // language, and the first is the guide's own choice.
    else if (name == "desc" && !programme.description)
        open = {Kind::Other, Field::Description, false, index, {}};
}

void GuideCollector::finishChannel(const Open &open)
{
    const ChannelRecord &channel = m_channels[open.index];
    const auto missing = [&](const char *name) {
        fail(QStringLiteral("%1 has no \"%2\" element").arg(channelPlace(channel.id), QLatin1String(name)));
    };
    if (!channel.displayName)
        missing("display-name");
    if (!channel.url)
        missing("url");
    if (!open.hasIcon)
        missing("icon");
    if (open.iconSource && !isBase64(attributeText(*open.iconSource)))
        fail(QStringLiteral("%1 has an icon that is not Base64").arg(channelPlace(channel.id)));
    // The id becomes known only here, so a programme is checked and queued during reading only if
    // its channel ended before it.
    m_channelIds.insert(channel.id);
}

bool GuideCollector::finishProgramme(const ProgrammeRecord &programme) const
{
    // The channel has not ended yet or is not there at all; the record stays for indexProgrammes()
    // to sort out.
    if (!m_channelIds.contains(programme.channel))
        return false;
    checkProgrammeChildren(programme);
    return true;
}

void GuideCollector::collectForPrebuilding(std::size_t index)
{
    const ProgrammeRecord &programme = m_programmes[index];
    const std::size_t pending = m_pendingRun.indices.size();
    // A full run is handed over before the programme is added. One of at least shortestRun goes as
    // soon as the channel changes, while a shorter one carries on into the next channel.
    if (pending >= ProgrammePrebuilder::runLength
        || (pending >= ProgrammePrebuilder::shortestRun && programme.channel != m_pendingRun.programmes.back()->channel))
        handOverPendingRun();
    m_pendingRun.indices.push_back(std::uint32_t(index));
    m_pendingRun.programmes.push_back(&programme);
}

void GuideCollector::handOverPendingRun()
{
    m_prebuilder.hand(std::exchange(m_pendingRun, {}));
}

} // namespace GuideParsing
