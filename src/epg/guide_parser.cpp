#include "epg/guide_parser.h"

#include "epg/guide_error.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {
// Fragment mode keeps what stands beside the root element, so that
// checkDocumentShape() can reject stray text and extra roots. Embedding an
// element's leading text in the element saves a node per element;
// textContent() reads it first.
constexpr unsigned commonOptions = pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype
                                   | pugi::parse_fragment | pugi::parse_embed_pcdata;

// Whitespace-only text counts as content. Keeping every whitespace node
// doubles the tree of an indented guide, while only text elements that hold
// further markup (child elements, CDATA, comments) can lose whitespace that
// matters; other whitespace-only text is kept where it is an element's sole
// content. So all of it is kept only when some text element holds markup.
enum class Whitespace { SoleContentOnly, All };

constexpr unsigned parseOptions(Whitespace whitespace)
{
    return commonOptions | (whitespace == Whitespace::All ? pugi::parse_ws_pcdata : pugi::parse_ws_pcdata_single);
}

// The elements whose text content becomes part of the channel list.
constexpr std::string_view textElements[] = {"display-name", "url", "title"};

// The '>' that ends the start tag at `tag`, skipping quoted attribute values.
std::size_t startTagEnd(std::string_view bytes, std::size_t tag)
{
    char quote = 0;
    for (std::size_t i = tag + 1; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (quote)
            quote = c == quote ? 0 : quote;
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '>')
            return i;
    }
    return std::string_view::npos;
}

// Whether a text element starting at `tag` ('<' of its start tag) holds
// markup before its end tag. Attribute values cannot hold '<', so the first
// '<' after the start tag belongs to the content or is the end tag.
bool holdsMarkup(std::string_view bytes, std::size_t tag, std::string_view name)
{
    const std::size_t tagEnd = startTagEnd(bytes, tag);
    if (tagEnd == std::string_view::npos)
        return false; // not well-formed; the parser says so
    if (bytes[tagEnd - 1] == '/')
        return false; // empty element
    const std::size_t next = bytes.find('<', tagEnd);
    if (next == std::string_view::npos)
        return false;
    const std::string_view rest = bytes.substr(next);
    return !(rest.size() > name.size() + 2 && rest[1] == '/' && rest.substr(2, name.size()) == name
             && (rest[2 + name.size()] == '>' || std::isspace(static_cast<unsigned char>(rest[2 + name.size()]))));
}

// Whether a text element whose start tag begins in [begin, end) holds markup.
bool textElementsHoldMarkup(std::string_view bytes, std::size_t begin, std::size_t end)
{
    for (std::size_t at = bytes.find('<', begin); at < end; at = bytes.find('<', at + 1)) {
        for (std::string_view name : textElements) {
            const std::string_view rest = bytes.substr(at + 1);
            if (rest.size() > name.size() && rest.substr(0, name.size()) == name) {
                const char after = rest[name.size()];
                if ((after == '>' || after == '/' || std::isspace(static_cast<unsigned char>(after)))
                    && holdsMarkup(bytes, at, name))
                    return true;
            }
        }
    }
    return false;
}

// A large guide is scanned in two halves at once.
constexpr std::size_t parallelScanFrom = std::size_t(1) << 22;

Whitespace whitespaceToKeep(const QByteArray &utf8)
{
    const std::string_view bytes(utf8.constData(), std::size_t(utf8.size()));
    const std::size_t middle = bytes.size() / 2;
    bool secondHalf = false;
    std::optional<std::thread> helper;
    if (bytes.size() >= parallelScanFrom && std::thread::hardware_concurrency() > 1)
        helper.emplace([&] { secondHalf = textElementsHoldMarkup(bytes, middle, bytes.size()); });
    const bool firstHalf = textElementsHoldMarkup(bytes, 0, helper ? middle : bytes.size());
    if (helper)
        helper->join();
    return firstHalf || secondHalf ? Whitespace::All : Whitespace::SoleContentOnly;
}

[[noreturn]] void fail(const QString &why)
{
    throw GuideError(why.toStdString());
}

// U+008A (C2 8A) becomes U+000B (0B); the text only shrinks, so in place.
void replaceLineTabulation(QByteArray &bytes)
{
    char *const begin = bytes.data();
    const char *const end = begin + bytes.size();
    char *out = static_cast<char *>(std::memchr(begin, '\xC2', bytes.size()));
    if (!out)
        return;
    const char *in = out;
    while (in < end) {
        if (in[0] == '\xC2' && in + 1 < end && in[1] == '\x8A') {
            *out++ = '\x0B';
            in += 2;
        } else {
            *out++ = *in++;
        }
    }
    bytes.truncate(out - begin);
}

bool isXmlWhitespace(const char *text)
{
    for (; *text; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r')
            return false;
    }
    return true;
}

[[noreturn]] void failShape(const QString &why)
{
    fail(QStringLiteral("Guide is not a well-formed XML document: ") + why);
}

// The parser accepts fragments; a guide must be one document.
void checkDocumentShape(const pugi::xml_document &document)
{
    int declarations = 0;
    int doctypes = 0;
    int roots = 0;
    for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
        switch (node.type()) {
        case pugi::node_declaration:
            if (roots > 0)
                failShape(QStringLiteral("XML declaration after the root element"));
            if (++declarations > 1)
                failShape(QStringLiteral("more than one XML declaration"));
            break;
        case pugi::node_doctype:
            if (roots > 0)
                failShape(QStringLiteral("document type declaration after the root element"));
            if (++doctypes > 1)
                failShape(QStringLiteral("more than one document type declaration"));
            break;
        case pugi::node_element:
            if (++roots > 1)
                failShape(QStringLiteral("more than one root element"));
            break;
        case pugi::node_pcdata:
            if (!isXmlWhitespace(node.value()))
                failShape(QStringLiteral("text outside the root element"));
            break;
        case pugi::node_cdata:
            failShape(QStringLiteral("CDATA section outside the root element"));
        default:
            break;
        }
    }
    if (roots == 0)
        failShape(QStringLiteral("no root element"));
}

// The first character is compared inline: most nodes differ there.
bool isNamed(const pugi::xml_node &node, const char *name)
{
    const char *nodeName = node.name();
    return nodeName[0] == name[0] && std::strcmp(nodeName, name) == 0 && node.type() == pugi::node_element;
}

pugi::xml_node requiredChild(const pugi::xml_node &parent, const char *name, const QString &where)
{
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (isNamed(child, name))
            return child;
    }
    fail(QStringLiteral("%1 has no \"%2\" element").arg(where, QLatin1String(name)));
}

bool holdsText(const pugi::xml_node &node)
{
    const pugi::xml_node_type type = node.type();
    return type == pugi::node_pcdata || type == pugi::node_cdata || type == pugi::node_element;
}

QString fromUtf8(const char *text)
{
    return QString::fromUtf8(text, qsizetype(std::strlen(text)));
}

// All text and CDATA inside the element at any depth, in document order.
// An element's value holds its leading text (embedded by the parser).
QString textContent(const pugi::xml_node &element)
{
    const pugi::xml_node first = element.first_child();
    if (!first)
        return fromUtf8(element.value());

    std::string joined = element.value();
    pugi::xml_node node = first;
    while (node) {
        if (holdsText(node))
            joined += node.value();
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (!node.next_sibling() && node.parent() != element)
            node = node.parent();
        node = node.next_sibling();
    }
    return QString::fromStdString(joined);
}

// Optional sign and decimal digits within 64 bits; anything else is no id.
qint64 readId(const pugi::xml_attribute &attribute)
{
    if (!attribute)
        return -1;
    const QByteArrayView text(attribute.value());
    bool ok = false;
    const qint64 id = text.toLongLong(&ok, 10);
    if (!ok)
        return -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (i == 0 && (c == '+' || c == '-'))))
            return -1;
    }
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

// Times are "yyyyMMddHHmmss" local time; anything after that (a zone
// offset) is ignored. Guides repeat the same times across channels, so the
// local time conversion is done once per distinct value.
class TimeReader {
public:
    QDateTime read(const pugi::xml_node &programme, const char *attributeName, const QString &where)
    {
        const pugi::xml_attribute attribute = programme.attribute(attributeName);
        if (!attribute)
            fail(QStringLiteral("%1 has no \"%2\" attribute").arg(where, QLatin1String(attributeName)));
        const char *text = attribute.value();
        qint64 key = 0;
        for (int i = 0; i < 14; ++i) {
            if (text[i] < '0' || text[i] > '9')
                fail(QStringLiteral("%1 has a bad %2 time \"%3\"").arg(where, QLatin1String(attributeName), fromUtf8(text)));
            key = key * 10 + (text[i] - '0');
        }
        if (key == m_lastKey)
            return m_last;
        auto cached = m_cache.find(key);
        if (cached == m_cache.end()) {
            const QDateTime time = toLocalTime(key);
            if (!time.isValid())
                fail(QStringLiteral("%1 has a bad %2 time \"%3\"").arg(where, QLatin1String(attributeName), fromUtf8(text)));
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

class ChannelBuilder {
    void visit(const pugi::xml_node &node)
    {
        // One name lookup per node: most nodes are neither.
        const char *name = node.name();
        if (name[0] == 'c' && std::strcmp(name, "channel") == 0 && node.type() == pugi::node_element) {
            m_channelElements.push_back(node);
        } else if (name[0] == 'p' && std::strcmp(name, "programme") == 0 && node.type() == pugi::node_element) {
            if (const pugi::xml_attribute channel = node.attribute("channel"))
                m_programmesByChannel[channel.value()].push_back(node);
        }
    }

public:
    // Walks the whole document once: channels in document order, and
    // programmes grouped by their "channel" text, document order kept.
    explicit ChannelBuilder(const pugi::xml_document &document)
    {
        // The library walks its own tree faster than calls from outside can.
        struct Walker : pugi::xml_tree_walker {
            ChannelBuilder &builder;
            explicit Walker(ChannelBuilder &b) : builder(b) {}
            bool for_each(pugi::xml_node &node) override
            {
                builder.visit(node);
                return true;
            }
        } walker(*this);
        pugi::xml_node root = document.document_element();
        visit(root);
        root.traverse(walker);
    }

    // Channels are independent of each other, so two threads share the
    // work. On failure the first failing channel in document order counts.
    Channels build() const
    {
        const std::size_t count = m_channelElements.size();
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
                    built[i] = buildChannel(m_channelElements[i], times);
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
        return channels;
    }

private:
    static constexpr std::size_t parallelFrom = 64;

    ChannelPtr buildChannel(const pugi::xml_node &element, TimeReader &times) const
    {
        auto channel = std::make_shared<Channel>();
        channel->id = readId(element.attribute("id"));
        const QString where = QStringLiteral("Channel %1").arg(channel->id);
        channel->name = textContent(requiredChild(element, "display-name", where));
        channel->url = textContent(requiredChild(element, "url", where));
        const pugi::xml_node icon = requiredChild(element, "icon", where);
        if (const pugi::xml_attribute source = icon.attribute("src"); source && !isBase64(source.value()))
            fail(QStringLiteral("%1 has an icon that is not Base64").arg(where));

        const auto programmes = m_programmesByChannel.find(std::to_string(channel->id));
        if (programmes != m_programmesByChannel.end()) {
            const QString programmeWhere = QStringLiteral("A programme of channel %1").arg(channel->id);
            channel->programs.reserve(qsizetype(programmes->second.size()));
            for (const pugi::xml_node &programme : programmes->second)
                channel->programs.append(buildProgramme(programme, programmeWhere, times));
        }
        return channel;
    }

    static ProgramEntry buildProgramme(const pugi::xml_node &programme, const QString &where, TimeReader &times)
    {
        pugi::xml_node title;
        pugi::xml_node description;
        for (pugi::xml_node child = programme.first_child(); child && !(title && description);
             child = child.next_sibling()) {
            if (!title && isNamed(child, "title"))
                title = child;
            else if (!description && isNamed(child, "desc"))
                description = child;
        }
        if (!title)
            fail(QStringLiteral("%1 has no \"title\" element").arg(where));
        if (!description)
            fail(QStringLiteral("%1 has no \"desc\" element").arg(where));

        ProgramEntry entry;
        entry.title = textContent(title);
        entry.start = times.read(programme, "start", where);
        entry.stop = times.read(programme, "stop", where);
        return entry;
    }

    std::vector<pugi::xml_node> m_channelElements;
    std::unordered_map<std::string_view, std::vector<pugi::xml_node>> m_programmesByChannel;
};

void sortByStart(QList<ProgramEntry> &programs)
{
    const auto earlier = [](const ProgramEntry &a, const ProgramEntry &b) { return a.start < b.start; };
    if (!std::is_sorted(programs.begin(), programs.end(), earlier))
        std::stable_sort(programs.begin(), programs.end(), earlier);
}

// Parses the bytes in place and builds the channels in document order.
Channels buildChannels(QByteArray &utf8, Whitespace kept)
{
    // The terminating NUL goes in too: in fragment mode the parser would
    // otherwise write its own terminator over the last character.
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer_inplace(
        utf8.data(), std::size_t(utf8.size()) + 1, parseOptions(kept), pugi::encoding_utf8);
    if (!parsed)
        fail(QStringLiteral("Guide is not a well-formed XML document: %1 at byte %2")
                 .arg(QLatin1String(parsed.description()))
                 .arg(parsed.offset));
    checkDocumentShape(document);
    return ChannelBuilder(document).build();
}
} // namespace

Channels parseGuide(QByteArray utf8)
{
    replaceLineTabulation(utf8);

    if (utf8.isEmpty())
        fail(QStringLiteral("Guide is not a well-formed XML document: the text is empty"));
    // The parser takes a NUL for the end of the text; XML allows none.
    if (std::memchr(utf8.constData(), '\0', std::size_t(utf8.size())))
        fail(QStringLiteral("Guide is not a well-formed XML document: it contains a NUL character"));

    Channels channels = buildChannels(utf8, whitespaceToKeep(utf8));
    std::stable_sort(channels.begin(), channels.end(),
                     [](const ChannelPtr &a, const ChannelPtr &b) { return a->id < b->id; });
    for (const ChannelPtr &channel : channels)
        sortByStart(channel->programs);
    return channels;
}
