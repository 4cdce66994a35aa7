#include "epg/guide_parser.h"

#include "epg/guide_error.h"
#include "epg/strict_xml_reader.h"
#include "epg/xml_text.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {
[[noreturn]] void fail(const QString &why)
{
    throw GuideError(why.toStdString());
}

// The raw content of an element, between its start and its end tag.
struct Content {
    const char *begin = nullptr;
    const char *end = nullptr;
    explicit operator bool() const { return begin != nullptr; }
    std::string_view view() const { return {begin, std::size_t(end - begin)}; }
};

using RawAttribute = std::optional<std::string_view>;

struct ChannelElement {
    RawAttribute id;
    Content displayName;
    Content url;
    bool hasIcon = false;
    RawAttribute iconSource;
};

struct ProgrammeElement {
    RawAttribute start;
    RawAttribute stop;
    Content title;
    bool hasDescription = false;
};

RawAttribute findAttribute(std::span<const StrictXmlReader::Attribute> attributes, std::string_view name)
{
    for (const StrictXmlReader::Attribute &attribute : attributes) {
        if (attribute.name == name)
            return attribute.rawValue;
    }
    return std::nullopt;
}

// Collects what the channel list is made of while the reader checks the
// document: every "channel" element with its first "display-name", "url"
// and "icon" children, and every "programme" element that names a channel,
// grouped by that name in document order. Text is decoded later, and only
// for programmes that belong to a channel.
class GuideCollector : public StrictXmlReader::Handler {
public:
    void startElement(std::string_view name, std::span<const StrictXmlReader::Attribute> attributes,
                      const char *content) override
    {
        Open open;
        if (!m_open.empty()) {
            const Open &parent = m_open.back();
            if (parent.kind == Kind::Channel)
                claimChannelChild(parent.index, name, attributes, open);
            else if (parent.kind == Kind::Programme)
                claimProgrammeChild(parent.index, name, open);
            if (open.field != Field::None)
                this->content(open).begin = content;
        }
        if (name == "channel") {
            open.kind = Kind::Channel;
            open.index = m_channels.size();
            m_channels.push_back({findAttribute(attributes, "id"), {}, {}, false, {}});
        } else if (name == "programme") {
            if (const RawAttribute channel = findAttribute(attributes, "channel")) {
                open.kind = Kind::Programme;
                open.index = m_programmes.size();
                m_programmes.push_back({findAttribute(attributes, "start"), findAttribute(attributes, "stop"), {}, false});
                m_programmesByChannel[decodedKey(*channel)].push_back(open.index);
            }
        }
        m_open.push_back(open);
    }

    void endElement(const char *contentEnd) override
    {
        const Open open = m_open.back();
        m_open.pop_back();
        if (open.field != Field::None)
            content(open).end = contentEnd;
    }

    const std::vector<ChannelElement> &channels() const { return m_channels; }
    const std::vector<ProgrammeElement> &programmes() const { return m_programmes; }
    const std::vector<std::size_t> *programmesOf(const std::string &channel) const
    {
        const auto found = m_programmesByChannel.find(channel);
        return found == m_programmesByChannel.end() ? nullptr : &found->second;
    }

private:
    enum class Kind : unsigned char { Other, Channel, Programme };

    // The first "display-name", "url" or "title" child of its parent.
    enum class Field : unsigned char { None, DisplayName, Url, Title };

    struct Open {
        Kind kind = Kind::Other;
        std::size_t index = 0; // of the channel or programme, or of the parent of a field
        Field field = Field::None;
    };

    Content &content(const Open &open)
    {
        switch (open.field) {
        case Field::DisplayName:
            return m_channels[open.index].displayName;
        case Field::Url:
            return m_channels[open.index].url;
        default:
            return m_programmes[open.index].title;
        }
    }

    void claimChannelChild(std::size_t index, std::string_view name,
                           std::span<const StrictXmlReader::Attribute> attributes, Open &open)
    {
        ChannelElement &channel = m_channels[index];
        if (name == "display-name" && !channel.displayName) {
            open = {Kind::Other, index, Field::DisplayName};
        } else if (name == "url" && !channel.url) {
            open = {Kind::Other, index, Field::Url};
        } else if (name == "icon" && !channel.hasIcon) {
            channel.hasIcon = true;
            channel.iconSource = findAttribute(attributes, "src");
        }
    }

    void claimProgrammeChild(std::size_t index, std::string_view name, Open &open)
    {
        ProgrammeElement &programme = m_programmes[index];
        if (name == "title" && !programme.title)
            open = {Kind::Other, index, Field::Title};
        else if (name == "desc")
            programme.hasDescription = true;
    }

    // Most "channel" attributes are plain text and are used as they stand.
    std::string_view decodedKey(std::string_view raw)
    {
        if (xml::isPlainAttributeValue(raw))
            return raw;
        return m_decodedKeys.emplace_back(xml::attributeValue(raw));
    }

    std::vector<Open> m_open;
    std::vector<ChannelElement> m_channels;
    std::vector<ProgrammeElement> m_programmes;
    std::deque<std::string> m_decodedKeys;
    std::unordered_map<std::string_view, std::vector<std::size_t>> m_programmesByChannel;
};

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
        std::vector<qint64> ids(count);
        std::vector<std::size_t> listBuilder(count); // the channel that builds i's programme list
        {
            std::unordered_map<qint64, std::size_t> firstWithId;
            for (std::size_t i = 0; i < count; ++i) {
                ids[i] = readId(m_guide.channels()[i].id);
                listBuilder[i] = firstWithId.try_emplace(ids[i], i).first->second;
            }
        }
        Channels channels(qsizetype(count), nullptr);
        ChannelPtr *const built = channels.data();
        std::atomic<std::size_t> next{0};
        std::mutex failureLock;
        std::size_t failedAt = count;
        std::string failure;
        const auto work = [&] {
            TimeReader times;
            for (std::size_t i = next++; i < count; i = next++) {
                try {
                    built[i] = buildChannel(m_guide.channels()[i], ids[i], listBuilder[i] == i, times);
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

    ChannelPtr buildChannel(const ChannelElement &element, qint64 id, bool withProgrammes, TimeReader &times) const
    {
        auto channel = std::make_shared<Channel>();
        channel->id = id;
        const QString where = QStringLiteral("Channel %1").arg(channel->id);
        const auto missing = [&](const char *name) {
            fail(QStringLiteral("%1 has no \"%2\" element").arg(where, QLatin1String(name)));
        };
        if (!element.displayName)
            missing("display-name");
        channel->name = xml::textContent(element.displayName.view(), maxKeptTextLength);
        if (!element.url)
            missing("url");
        channel->url = xml::textContent(element.url.view(), maxKeptTextLength);
        if (!element.hasIcon)
            missing("icon");
        if (element.iconSource && !isBase64(attributeText(*element.iconSource)))
            fail(QStringLiteral("%1 has an icon that is not Base64").arg(where));

        if (!withProgrammes)
            return channel;
        if (const std::vector<std::size_t> *programmes = m_guide.programmesOf(std::to_string(channel->id))) {
            const QString programmeWhere = QStringLiteral("A programme of channel %1").arg(channel->id);
            channel->programs.reserve(qsizetype(programmes->size()));
            for (std::size_t index : *programmes)
                channel->programs.append(buildProgramme(m_guide.programmes()[index], programmeWhere, times));
            sortByStart(channel->programs);
        }
        return channel;
    }

    static ProgramEntry buildProgramme(const ProgrammeElement &programme, const QString &where, TimeReader &times)
    {
        if (!programme.title)
            fail(QStringLiteral("%1 has no \"title\" element").arg(where));
        if (!programme.hasDescription)
            fail(QStringLiteral("%1 has no \"desc\" element").arg(where));
        ProgramEntry entry;
        entry.title = xml::textContent(programme.title.view(), maxKeptTextLength);
        entry.start = times.read(programme.start, "start", where);
        entry.stop = times.read(programme.stop, "stop", where);
        return entry;
    }

    const GuideCollector &m_guide;
};
} // namespace

Channels parseGuide(QByteArray utf8)
{
    GuideCollector guide;
    StrictXmlReader::read(std::string_view(utf8.constData(), std::size_t(utf8.size())), guide);
    Channels channels = ChannelBuilder(guide).build();
    std::stable_sort(channels.begin(), channels.end(),
                     [](const ChannelPtr &a, const ChannelPtr &b) { return a->id < b->id; });
    return channels;
}
