#include "epg/guide_parser.h"

#include "epg/guide_error.h"
#include "epg/strict_xml_reader.h"
#include "epg/xml_text.h"
#include "platform/start_timeline.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {
[[noreturn]] void fail(const QString &why)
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

QString programmePlace(qint64 channel)
{
    return QStringLiteral("A programme of channel %1").arg(channel);
}

void checkProgrammeChildren(const ProgrammeRecord &programme)
{
    if (!programme.title)
        fail(QStringLiteral("%1 has no \"title\" element").arg(programmePlace(programme.channel)));
    if (!programme.description)
        fail(QStringLiteral("%1 has no \"desc\" element").arg(programmePlace(programme.channel)));
}

// Collects what the channel list is made of while the reader checks the
// document: every "channel" element with its first "display-name" and "url"
// children, and every "programme" element that names a channel id. Records
// hold places in the document, not copies; text is decoded later, and only
// for programmes that belong to a channel. What is known to fail the load
// at an element's end tag fails it there, before more is collected.
class GuideCollector : public StrictXmlReader::Handler {
public:
    explicit GuideCollector(std::string_view document) : m_document(document)
    {
        m_open.reserve(StrictXmlReader::maxDepth);
    }

    bool keepsAttribute(std::string_view name) const override
    {
        return name == "id" || name == "channel" || name == "start" || name == "stop" || name == "src";
    }

    void startElement(std::string_view name, std::span<const StrictXmlReader::Attribute> attributes,
                      const char *content) override
    {
        Open open;
        if (!m_open.empty()) {
            Open &parent = m_open.back();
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
            if (const std::optional<qint64> key = channel ? channelKey(*channel) : std::nullopt) {
                open.kind = Kind::Programme;
                open.index = m_programmes.size();
                m_programmes.push_back({*key, place(findAttribute(attributes, "start")),
                                        place(findAttribute(attributes, "stop")), {}, {}});
            }
        }
        m_open.push_back(open);
    }

    void endElement(const char *contentEnd) override
    {
        const Open open = m_open.back();
        m_open.pop_back();
        if (open.field != Field::None) {
            Span &field = content(open);
            field.length = offsetOf(contentEnd) - field.offset;
        }
        if (open.kind == Kind::Channel)
            finishChannel(open);
        else if (open.kind == Kind::Programme)
            finishProgramme(m_programmes[open.index]);
    }

    std::string_view view(Span span) const { return m_document.substr(span.offset, span.length); }
    RawAttribute attribute(AttributePlace place) const
    {
        if (place == Span::absent)
            return std::nullopt;
        const char quote = m_document[place - 1];
        return m_document.substr(place, m_document.find(quote, place) - place);
    }

    const std::deque<ChannelRecord> &channels() const { return m_channels; }
    const std::deque<ProgrammeRecord> &programmes() const { return m_programmes; }

    // Sorts the programmes by channel once all are read (keeping document
    // order within a channel) for programmesOf.
    void indexProgrammes()
    {
        m_byChannel.resize(m_programmes.size());
        for (std::uint32_t i = 0; i < m_byChannel.size(); ++i)
            m_byChannel[i] = i;
        std::sort(m_byChannel.begin(), m_byChannel.end(), [this](std::uint32_t a, std::uint32_t b) {
            const qint64 channelA = m_programmes[a].channel;
            const qint64 channelB = m_programmes[b].channel;
            return channelA != channelB ? channelA < channelB : a < b;
        });
    }

    // Indices of the programmes of a channel, in document order.
    std::span<const std::uint32_t> programmesOf(qint64 channel) const
    {
        const auto [first, last] =
            std::equal_range(m_byChannel.begin(), m_byChannel.end(), channel, ByChannel{m_programmes});
        return {first, last};
    }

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

    struct ByChannel {
        const std::deque<ProgrammeRecord> &programmes;
        bool operator()(std::uint32_t index, qint64 channel) const { return programmes[index].channel < channel; }
        bool operator()(qint64 channel, std::uint32_t index) const { return channel < programmes[index].channel; }
    };

    std::uint32_t offsetOf(const char *p) const { return std::uint32_t(p - m_document.data()); }
    AttributePlace place(const RawAttribute &raw) const { return raw ? offsetOf(raw->data()) : Span::absent; }

    Span &content(const Open &open)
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

    void claimChannelChild(Open &parent, std::string_view name, std::span<const StrictXmlReader::Attribute> attributes,
                           Open &open)
    {
        ChannelRecord &channel = m_channels[parent.index];
        if (name == "display-name" && !channel.displayName) {
            open = {Kind::Other, Field::DisplayName, false, parent.index, {}};
        } else if (name == "url" && !channel.url) {
            open = {Kind::Other, Field::Url, false, parent.index, {}};
        } else if (name == "icon" && !parent.hasIcon) {
            parent.hasIcon = true;
            parent.iconSource = findAttribute(attributes, "src");
        }
    }

    void claimProgrammeChild(std::size_t index, std::string_view name, Open &open)
    {
        ProgrammeRecord &programme = m_programmes[index];
        if (name == "title" && !programme.title)
            open = {Kind::Other, Field::Title, false, index, {}};
        // Like the title, the first "desc" counts; guides give one per
        // language, and the first is the guide's own choice.
        else if (name == "desc" && !programme.description)
            open = {Kind::Other, Field::Description, false, index, {}};
    }

    void finishChannel(const Open &open)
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
        m_channelIds.insert(channel.id);
    }

    // A programme of a channel already read is complete at its end tag.
    void finishProgramme(const ProgrammeRecord &programme) const
    {
        if (m_channelIds.contains(programme.channel))
            checkProgrammeChildren(programme);
    }

    const std::string_view m_document;
    std::vector<Open> m_open;
    // Deques grow without copying what they hold, so a load never holds a
    // list twice.
    std::deque<ChannelRecord> m_channels;
    std::deque<ProgrammeRecord> m_programmes;
    std::unordered_set<qint64> m_channelIds; // of the channels read so far
    std::vector<std::uint32_t> m_byChannel;
};

// Times are "yyyyMMddHHmmss" local time; anything after that (a zone
// offset) is ignored. Guides repeat the same times across channels, so the
// local time conversion is done once per distinct value.
class TimeReader {
public:
    QDateTime read(const RawAttribute &raw, const char *attributeName, const QString &where)
    {
        if (!raw)
            fail(QStringLiteral("%1 has no \"%2\" attribute").arg(where, QLatin1String(attributeName)));
        const std::string decoded = xml::isPlainAttributeValue(*raw) ? std::string() : xml::attributeValue(*raw);
        const std::string_view text = decoded.empty() ? *raw : std::string_view(decoded);
        const auto bad = [&] {
            fail(QStringLiteral("%1 has a bad %2 time \"%3\"")
                     .arg(where, QLatin1String(attributeName), QString::fromStdString(xml::excerpt(text))));
        };
        if (text.size() < 14)
            bad();
        qint64 key = 0;
        for (int i = 0; i < 14; ++i) {
            if (text[i] < '0' || text[i] > '9')
                bad();
            key = key * 10 + (text[i] - '0');
        }
        if (key == m_lastKey)
            return m_last;
        auto cached = m_cache.find(key);
        if (cached == m_cache.end()) {
            const QDateTime time = toLocalTime(key);
            if (!time.isValid())
                bad();
            cached = m_cache.emplace(key, time).first;
        }
        m_lastKey = key;
        m_last = cached->second;
        return m_last;
    }

private:
    static QDateTime toLocalTime(qint64 digits)
    {
        const int second = int(digits % 100);
        const int minute = int(digits / 100 % 100);
        const int hour = int(digits / 10000 % 100);
        const int day = int(digits / 1000000 % 100);
        const int month = int(digits / 100000000 % 100);
        const int year = int(digits / 10000000000);
        const QDate date(year, month, day);
        const QTime time(hour, minute, second);
        if (!date.isValid() || !time.isValid())
            return {};
        QDateTime local(date, time);
        // A wall-clock time skipped by a daylight-saving change: take the
        // instant one hour after the hour before it.
        if (!local.isValid())
            local = QDateTime(date, time.addSecs(-3600)).addSecs(3600);
        return local;
    }

    std::unordered_map<qint64, QDateTime> m_cache;
    // A programme's stop is mostly the next one's start.
    qint64 m_lastKey = -1;
    QDateTime m_last;
};

// Guides repeat descriptions (a daily programme, a series' text, "no
// details"): equal texts as the guide writes them share one decoded copy,
// which saves decoding them again and holding them twice. Only short texts
// are looked up, and the table is emptied when full, so a guide of distinct
// texts costs a lookup each and nothing more.
class DescriptionDecoder {
public:
    QByteArray decode(std::string_view raw)
    {
        if (raw.size() > longestLookedUp)
            return xml::textContentUtf8(raw, maxKeptTextLength);
        const auto found = m_seen.find(raw);
        if (found != m_seen.end())
            return found->second;
        QByteArray decoded = xml::textContentUtf8(raw, maxKeptTextLength);
        if (m_seen.size() >= capacity)
            m_seen.clear();
        m_seen.emplace(raw, decoded);
        return decoded;
    }

private:
    static constexpr std::size_t longestLookedUp = 2048;
    static constexpr std::size_t capacity = 4096;
    std::unordered_map<std::string_view, QByteArray> m_seen; // views into the document
};

// What each thread that builds channels keeps for itself.
struct BuildCaches {
    TimeReader times;
    DescriptionDecoder descriptions;
};

void sortByStart(QList<ProgramEntry> &programs)
{
    const auto earlier = [](const ProgramEntry &a, const ProgramEntry &b) { return a.start < b.start; };
    if (!std::is_sorted(programs.cbegin(), programs.cend(), earlier))
        std::stable_sort(programs.begin(), programs.end(), earlier);
}

// Turns the collected elements into channels. Channels are independent of
// each other, so two threads share the work; on failure the first failing
// channel in document order counts. Channels with equal ids have the same
// programmes: the first of them builds the list and the others share it, so
// a guide that repeats an id does not multiply its programmes in memory.
class ChannelBuilder {
public:
    explicit ChannelBuilder(const GuideCollector &guide) : m_guide(guide) {}

    Channels build() const
    {
        const std::size_t count = m_guide.channels().size();
        std::vector<std::size_t> listBuilder(count); // the channel that builds i's programme list
        {
            std::unordered_map<qint64, std::size_t> firstWithId;
            for (std::size_t i = 0; i < count; ++i)
                listBuilder[i] = firstWithId.try_emplace(m_guide.channels()[i].id, i).first->second;
        }
        Channels channels(qsizetype(count), nullptr);
        ChannelPtr *const built = channels.data();
        std::atomic<std::size_t> next{0};
        std::mutex failureLock;
        std::size_t failedAt = count;
        std::string failure;
        const auto work = [&] {
            BuildCaches caches;
            for (std::size_t i = next++; i < count; i = next++) {
                try {
                    built[i] = buildChannel(m_guide.channels()[i], listBuilder[i] == i, caches);
                } catch (const std::exception &error) {
                    const std::lock_guard lock(failureLock);
                    if (i < failedAt) {
                        failedAt = i;
                        failure = error.what();
                    }
                }
            }
        };
        std::optional<std::thread> helper;
        if (count >= parallelFrom && std::thread::hardware_concurrency() > 1)
            helper.emplace(work);
        work();
        if (helper)
            helper->join();
        if (failedAt < count)
            throw GuideError(failure);
        for (std::size_t i = 0; i < count; ++i) {
            if (listBuilder[i] != i)
                built[i]->programs = built[listBuilder[i]]->programs;
        }
        return channels;
    }

private:
    static constexpr std::size_t parallelFrom = 64;

    ChannelPtr buildChannel(const ChannelRecord &record, bool withProgrammes, BuildCaches &caches) const
    {
        auto channel = std::make_shared<Channel>();
        channel->id = record.id;
        channel->name = xml::textContent(m_guide.view(record.displayName), maxKeptTextLength);
        channel->url = xml::textContent(m_guide.view(record.url), maxKeptTextLength);
        if (!withProgrammes)
            return channel;
        const std::span<const std::uint32_t> programmes = m_guide.programmesOf(channel->id);
        if (!programmes.empty()) {
            const QString where = programmePlace(channel->id);
            channel->programs.reserve(qsizetype(programmes.size()));
            for (std::uint32_t index : programmes)
                channel->programs.append(buildProgramme(m_guide.programmes()[index], where, caches));
            sortByStart(channel->programs);
        }
        return channel;
    }

    ProgramEntry buildProgramme(const ProgrammeRecord &programme, const QString &where, BuildCaches &caches) const
    {
        checkProgrammeChildren(programme);
        ProgramEntry entry;
        entry.title = xml::textContent(m_guide.view(programme.title), maxKeptTextLength);
        entry.description = caches.descriptions.decode(m_guide.view(programme.description));
        entry.start = caches.times.read(m_guide.attribute(programme.start), "start", where);
        entry.stop = caches.times.read(m_guide.attribute(programme.stop), "stop", where);
        return entry;
    }

    const GuideCollector &m_guide;
};
} // namespace

Channels parseGuide(QByteArray utf8)
{
    const std::string_view document(utf8.constData(), std::size_t(utf8.size()));
    GuideCollector guide(document);
    StrictXmlReader::read(document, guide);
    StartTimeline::mark("document read");
    guide.indexProgrammes();
    Channels channels = ChannelBuilder(guide).build();
    StartTimeline::mark("channels built");
    std::stable_sort(channels.begin(), channels.end(),
                     [](const ChannelPtr &a, const ChannelPtr &b) { return a->id < b->id; });
    return channels;
}
