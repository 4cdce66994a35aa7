#include "epg/guide_parser.h"

#include "epg/guide_error.h"
#include "xml/strict_xml_reader.h"
#include "xml/xml_text.h"
#include "platform/start_timeline.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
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

// Times are "yyyyMMddHHmmss" local time; anything after that (a zone
// offset) is ignored. Guides repeat the same times across channels, so the
// local time conversion is done once per distinct value.
class TimeReader {
public:
    // `channel` is the programme's, for the failure.
    QDateTime read(const RawAttribute &raw, const char *attributeName, qint64 channel)
    {
        if (!raw)
            fail(QStringLiteral("%1 has no \"%2\" attribute")
                     .arg(programmePlace(channel), QLatin1String(attributeName)));
        const std::string decoded = xml::isPlainAttributeValue(*raw) ? std::string() : xml::attributeValue(*raw);
        const std::string_view text = decoded.empty() ? *raw : std::string_view(decoded);
        const auto bad = [&] {
            fail(QStringLiteral("%1 has a bad %2 time \"%3\"")
                     .arg(programmePlace(channel), QLatin1String(attributeName),
                          QString::fromStdString(xml::excerpt(text))));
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

// Guides repeat titles and descriptions (a daily programme, a series'
// text, "no details"): equal texts as the guide writes them share one
// decoded copy, which saves decoding them again and holding them twice.
// Only short texts are looked up, and the table is emptied when full, so a
// guide of distinct texts costs a lookup each and nothing more.
template <typename Text, Text (*decodeText)(std::string_view, qsizetype)>
class SharedTexts {
public:
    Text decode(std::string_view raw)
    {
        if (raw.size() > longestLookedUp)
            return decodeText(raw, maxKeptTextLength);
        const auto found = m_seen.find(raw);
        if (found != m_seen.end())
            return found->second;
        Text decoded = decodeText(raw, maxKeptTextLength);
        if (m_seen.size() >= capacity)
            m_seen.clear();
        m_seen.emplace(raw, decoded);
        return decoded;
    }

private:
    static constexpr std::size_t longestLookedUp = 2048;
    static constexpr std::size_t capacity = 4096;
    std::unordered_map<std::string_view, Text> m_seen; // views into the document
};

// What each thread that builds channels keeps for itself.
struct BuildCaches {
    TimeReader times;
    SharedTexts<QString, xml::textContent> titles;
    SharedTexts<QByteArray, xml::textContentUtf8> descriptions;
};

ProgramEntry buildProgramme(const DocumentPlaces &places, std::uint32_t index, const ProgrammeRecord &programme,
                            BuildCaches &caches, const GuideParseOptions &options)
{
    if (options.beforeBuild)
        options.beforeBuild(GuideBuildStep::Programme, index);
    checkProgrammeChildren(programme);
    ProgramEntry entry;
    entry.title = caches.titles.decode(places.view(programme.title));
    entry.description = caches.descriptions.decode(places.view(programme.description));
    entry.start = caches.times.read(places.attribute(programme.start), "start", programme.channel);
    entry.stop = caches.times.read(places.attribute(programme.stop), "stop", programme.channel);
    return entry;
}

// Builds the entries of programmes whose channel is already known on
// worker threads while the reader goes on through the rest of the
// document, so that building them mostly costs no time after the read.
// The reader hands over runs of programmes; the channel builder later takes
// their entries, or the failure that building one of them threw, which then
// counts where building it there would have thrown. A run's entries are
// freed once all are taken: guides list a channel's programmes one after
// another, so the runs go one after another too, and the entries are not
// held twice.
class ProgrammePrebuilder {
public:
    // Programmes handed over at once: few enough that little is left for
    // after the read, many enough that handing over costs nothing.
    static constexpr std::size_t runLength = 2048;
    // A run ends early where the channel changes, but not below this.
    static constexpr std::size_t shortestRun = 64;

    // Complete programmes, by ascending index.
    struct Programmes {
        std::vector<std::uint32_t> indices;
        std::vector<const ProgrammeRecord *> programmes;
    };

    ProgrammePrebuilder(DocumentPlaces places, const GuideParseOptions &options)
        : m_places(places), m_options(options), m_workerCount(options.programmeWorkers),
          m_workerFailures(m_workerCount)
    {
    }
    // Whatever leaves the scope, the workers end before the records they read go.
    ~ProgrammePrebuilder() { join(); }
    ProgrammePrebuilder(const ProgrammePrebuilder &) = delete;
    ProgrammePrebuilder &operator=(const ProgrammePrebuilder &) = delete;

    // Reader thread: programmes above those handed over before. Their
    // records must stay where they are until finish().
    void hand(Programmes programmes)
    {
        if (m_workerCount == 0 || programmes.indices.empty())
            return;
        auto run = std::make_unique<Run>();
        run->indices = std::move(programmes.indices);
        run->programmes = std::move(programmes.programmes);
        const qint64 channel = run->programmes.front()->channel;
        run->oneChannel = std::all_of(run->programmes.begin(), run->programmes.end(),
                                      [&](const ProgrammeRecord *programme) { return programme->channel == channel; });
        // Owned before it is queued: a run that a worker may take is never
        // freed under it, whatever throws here.
        Run *const queued = run.get();
        m_runs.push_back(std::move(run));
        {
            const std::lock_guard lock(m_lock);
            m_queue.push_back(queued);
        }
        m_wake.notify_one();
        try {
            while (m_workers.size() < m_workerCount) {
                const std::size_t slot = m_workers.size();
                m_workers.emplace_back([this, slot] { work(slot); });
            }
        } catch (const std::system_error &) {
            // No more threads: runs that no worker builds are built later.
            m_workerCount = unsigned(m_workers.size());
        }
    }

    bool working() const { return !m_workers.empty(); }

    // Waits until every run handed over is built. Throws what a worker threw
    // outside the build of any programme.
    void finish()
    {
        join();
        for (const std::exception_ptr &failure : m_workerFailures) {
            if (failure)
                std::rethrow_exception(failure);
        }
    }

    // After finish(), from any thread, once per channel: the entries of all
    // the channel's programmes (ascending indices) when one run holds just
    // them and all were built, as they are; nullopt otherwise.
    std::optional<QList<ProgramEntry>> takeAll(std::span<const std::uint32_t> indices)
    {
        Run *run = runFor(indices.front());
        if (!run || !run->built || !run->oneChannel || run->indices.size() != indices.size() || run->indices.front() != indices.front()
            || run->builtCount != run->indices.size())
            return std::nullopt;
        // The run holds only programmes of this channel, as many as it has.
        return std::move(run->entries);
    }

    // After finish(), from any thread, once per programme: its entry when it
    // was built ahead, nullopt when it was not. Throws what building it threw.
    std::optional<ProgramEntry> take(std::uint32_t index)
    {
        Run *const holder = runFor(index);
        if (!holder || !holder->built)
            return std::nullopt;
        Run &run = *holder;
        const auto found = std::lower_bound(run.indices.begin(), run.indices.end(), index);
        if (found == run.indices.end() || *found != index)
            return std::nullopt;
        const std::size_t position = std::size_t(found - run.indices.begin());
        if (position == run.builtCount && run.failure)
            std::rethrow_exception(run.failure);
        if (position >= run.builtCount)
            return std::nullopt;
        ProgramEntry entry = std::move(run.entries[position]);
        // Nobody else touches this run's entries once the last is taken.
        if (run.untaken.fetch_sub(1) == 1)
            run.entries = {};
        return entry;
    }

private:
    // A run's programmes are built in order until one fails; that one's
    // failure is kept, and those after it are left to the channel builder,
    // which finds their own failures where they are.
    struct Run {
        std::vector<std::uint32_t> indices;              // ascending
        std::vector<const ProgrammeRecord *> programmes; // until built
        bool oneChannel = false;                         // all are of one channel
        QList<ProgramEntry> entries;                     // the first builtCount, until all are taken
        std::size_t builtCount = 0;
        std::exception_ptr failure; // what building the one after them threw
        std::atomic<std::size_t> untaken{0};
        bool built = false; // false when no worker came to it
    };

    // The run that would hold the programme `index`.
    Run *runFor(std::uint32_t index) const
    {
        const auto after = std::upper_bound(m_runs.begin(), m_runs.end(), index,
                                            [](std::uint32_t i, const std::unique_ptr<Run> &run) {
                                                return i < run->indices.front();
                                            });
        return after == m_runs.begin() ? nullptr : std::prev(after)->get();
    }

    // Tells the workers to end once the queue is empty, and waits for them.
    void join() noexcept
    {
        {
            const std::lock_guard lock(m_lock);
            m_closing = true;
        }
        m_wake.notify_all();
        for (std::thread &worker : m_workers)
            worker.join();
        m_workers.clear();
    }

    // A worker thread: nothing leaves it; what it throws outside a build
    // waits in its slot for finish().
    void work(std::size_t slot) noexcept
    {
        try {
            BuildCaches caches;
            while (Run *run = nextRun())
                build(*run, caches);
        } catch (...) {
            m_workerFailures[slot] = std::current_exception();
        }
    }

    Run *nextRun()
    {
        std::unique_lock lock(m_lock);
        m_wake.wait(lock, [this] { return m_closing || !m_queue.empty(); });
        if (m_queue.empty())
            return nullptr;
        Run *run = m_queue.front();
        m_queue.pop_front();
        return run;
    }

    void build(Run &run, BuildCaches &caches) const
    {
        try {
            run.entries.reserve(qsizetype(run.programmes.size()));
            for (std::size_t i = 0; i < run.programmes.size(); ++i)
                run.entries.append(buildProgramme(m_places, run.indices[i], *run.programmes[i], caches, m_options));
        } catch (...) {
            run.failure = std::current_exception();
        }
        run.builtCount = std::size_t(run.entries.size());
        run.untaken = run.builtCount;
        run.built = true;
        std::vector<const ProgrammeRecord *>().swap(run.programmes);
    }

    const DocumentPlaces m_places;
    const GuideParseOptions &m_options;
    unsigned m_workerCount = 0;
    std::vector<std::unique_ptr<Run>> m_runs; // ascending; reader thread until finish()
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Run *> m_queue;
    bool m_closing = false;
    std::vector<std::thread> m_workers;
    std::vector<std::exception_ptr> m_workerFailures; // one slot per worker, written by it alone
};

// Collects what the channel list is made of while the reader checks the
// document: every "channel" element with its first "display-name" and "url"
// children, and every "programme" element that names a channel id. Records
// hold places in the document, not copies; text is decoded later, and only
// for programmes that belong to a channel. What is known to fail the load
// at an element's end tag fails it there, before more is collected.
// Programmes complete at their end tag go to the prebuilder in runs.
class GuideCollector : public StrictXmlReader::Handler {
public:
    GuideCollector(DocumentPlaces document, const GuideParseOptions &options)
        : m_document(document), m_prebuilder(document, options)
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
                ++m_openProgrammes;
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
        if (open.kind == Kind::Channel) {
            finishChannel(open);
        } else if (open.kind == Kind::Programme) {
            const bool complete = finishProgramme(m_programmes[open.index]);
            --m_openProgrammes;
            if (complete && m_openProgrammes == 0)
                collectForPrebuilding(open.index);
        }
    }

    // After the read: the last run goes too, unless the guide was too small
    // for any run before (then building it here is quicker than starting
    // threads for it).
    void finishPrebuilding()
    {
        if (m_prebuilder.working())
            handOverPendingRun();
    }

    // The entries built ahead; all are built once finishPrebuilding() and
    // then prebuilt().finish() returned.
    ProgrammePrebuilder &prebuilt() { return m_prebuilder; }

    const std::deque<ChannelRecord> &channels() const { return m_channels; }
    const std::deque<ProgrammeRecord> &programmes() const { return m_programmes; }

    // Groups the programmes by channel once all are read (keeping document
    // order within a channel) for programmesOf. Guides list a channel's
    // programmes one after another, so most programmes have the channel of
    // the one before and cost no lookup.
    void indexProgrammes()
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
        for (std::uint32_t i = 0; i < groupOf.size(); ++i) {
            if (groupOf[i] != UINT32_MAX)
                m_byChannel[next[groupOf[i]]++] = i;
        }
    }

    // Indices of the programmes of a channel, in document order.
    std::span<const std::uint32_t> programmesOf(qint64 channel) const
    {
        const auto found = m_groups.find(channel);
        if (found == m_groups.end())
            return {};
        return std::span<const std::uint32_t>(m_byChannel).subspan(found->second.first,
                                                                   found->second.second - found->second.first);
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

    std::uint32_t offsetOf(const char *p) const { return std::uint32_t(p - m_document.document.data()); }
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

    // A programme of a channel already read is complete at its end tag;
    // then its entry can be built before the whole document is read.
    bool finishProgramme(const ProgrammeRecord &programme) const
    {
        if (!m_channelIds.contains(programme.channel))
            return false;
        checkProgrammeChildren(programme);
        return true;
    }

    // A complete programme that no other holds goes to the pending run; so
    // the runs hold ascending indices. A run ends at the first change of
    // channel after a minimum length, so that mostly a run is one channel's
    // programmes, or at its full length.
    void collectForPrebuilding(std::size_t index)
    {
        const ProgrammeRecord &programme = m_programmes[index];
        const std::size_t pending = m_pendingRun.indices.size();
        if (pending >= ProgrammePrebuilder::runLength
            || (pending >= ProgrammePrebuilder::shortestRun && programme.channel != m_pendingRun.programmes.back()->channel))
            handOverPendingRun();
        m_pendingRun.indices.push_back(std::uint32_t(index));
        m_pendingRun.programmes.push_back(&programme);
    }

    void handOverPendingRun()
    {
        m_prebuilder.hand(std::exchange(m_pendingRun, {}));
    }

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

void sortByStart(QList<ProgramEntry> &programs)
{
    const auto earlier = [](const ProgramEntry &a, const ProgramEntry &b) { return a.start < b.start; };
    if (!std::is_sorted(programs.cbegin(), programs.cend(), earlier))
        std::stable_sort(programs.begin(), programs.end(), earlier);
}

// Turns the collected elements into channels. Channels are independent of
// each other, so two threads share the work; on failure the first failing
// channel in document order counts, whatever it threw and on whichever
// thread. Channels with equal ids have the same
// programmes: the first of them builds the list and the others share it, so
// a guide that repeats an id does not multiply its programmes in memory.
class ChannelBuilder {
public:
    ChannelBuilder(DocumentPlaces places, const GuideCollector &guide, ProgrammePrebuilder &prebuilt,
                   const GuideParseOptions &options)
        : m_places(places), m_guide(guide), m_prebuilt(prebuilt), m_options(options)
    {
    }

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
        // Each thread takes ascending channels, so its first failure is its
        // earliest; the earlier of the two counts.
        Failure failures[2];
        const auto work = [&](Failure &failure) noexcept {
            try {
                BuildCaches caches;
                for (std::size_t i = next++; i < count; i = next++) {
                    try {
                        built[i] = buildChannel(i, listBuilder[i] == i, caches);
                    } catch (...) {
                        failure.note(i);
                    }
                }
            } catch (...) {
                failure.note(count); // no channel's: it fails the load after any channel's own
            }
        };
        {
            std::optional<std::jthread> helper; // joined as it goes, whatever leaves the scope
            if (count >= parallelFrom && m_options.channelHelper) {
                try {
                    helper.emplace(work, std::ref(failures[1]));
                } catch (const std::system_error &) {
                    // No thread to be had: this one builds them all.
                }
            }
            work(failures[0]);
        }
        const Failure &first = failures[1].at < failures[0].at ? failures[1] : failures[0];
        if (first.error)
            std::rethrow_exception(first.error);
        for (std::size_t i = 0; i < count; ++i) {
            if (listBuilder[i] != i)
                built[i]->programs = built[listBuilder[i]]->programs;
        }
        return channels;
    }

private:
    static constexpr std::size_t parallelFrom = 64;

    // A thread's first failure and where it was; noting it allocates
    // nothing, so it cannot fail in turn.
    struct Failure {
        std::size_t at = SIZE_MAX;
        std::exception_ptr error;

        void note(std::size_t channel) noexcept
        {
            if (!error) {
                at = channel;
                error = std::current_exception();
            }
        }
    };

    ChannelPtr buildChannel(std::size_t index, bool withProgrammes, BuildCaches &caches) const
    {
        if (m_options.beforeBuild)
            m_options.beforeBuild(GuideBuildStep::Channel, index);
        const ChannelRecord &record = m_guide.channels()[index];
        auto channel = std::make_shared<Channel>();
        channel->id = record.id;
        channel->name = xml::textContent(m_places.view(record.displayName), maxKeptTextLength);
        channel->url = xml::textContent(m_places.view(record.url), maxKeptTextLength);
        if (!withProgrammes)
            return channel;
        const std::span<const std::uint32_t> programmes = m_guide.programmesOf(channel->id);
        if (std::optional<QList<ProgramEntry>> prebuilt = programmes.empty() ? std::nullopt
                                                                               : m_prebuilt.takeAll(programmes)) {
            channel->programs = std::move(*prebuilt);
            sortByStart(channel->programs);
        } else if (!programmes.empty()) {
            channel->programs.reserve(qsizetype(programmes.size()));
            for (std::uint32_t index : programmes) {
                std::optional<ProgramEntry> prebuilt = m_prebuilt.take(index);
                channel->programs.append(prebuilt ? std::move(*prebuilt)
                                                  : buildProgramme(m_places, index, m_guide.programmes()[index], caches,
                                                                   m_options));
            }
            sortByStart(channel->programs);
        }
        return channel;
    }

    const DocumentPlaces m_places;
    const GuideCollector &m_guide;
    ProgrammePrebuilder &m_prebuilt;
    const GuideParseOptions &m_options;
};
} // namespace

unsigned GuideParseOptions::machineProgrammeWorkers()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores >= 4 ? 2 : cores >= 2 ? 1 : 0;
}

bool GuideParseOptions::machineHasSeveralCores()
{
    return std::thread::hardware_concurrency() > 1;
}

Channels parseGuide(const GuideText &text, const GuideParseOptions &options)
{
    const QByteArray &utf8 = text.utf8();
    const std::string_view document(utf8.constData(), std::size_t(utf8.size()));
    const DocumentPlaces places{document};
    GuideCollector guide(places, options);
    try {
        StrictXmlReader::read(document, guide);
    } catch (const XmlSyntaxError &error) {
        throw error.about("Guide");
    }
    guide.finishPrebuilding();
    StartTimeline::mark("document read");
    guide.indexProgrammes();
    guide.prebuilt().finish();
    StartTimeline::mark("programmes built ahead");
    Channels channels = ChannelBuilder(places, guide, guide.prebuilt(), options).build();
    StartTimeline::mark("channels built");
    std::stable_sort(channels.begin(), channels.end(),
                     [](const ChannelPtr &a, const ChannelPtr &b) { return a->id < b->id; });
    return channels;
}
