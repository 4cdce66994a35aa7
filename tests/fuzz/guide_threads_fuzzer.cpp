// The guide parser on the reading thread alone and with its worker threads
// (two programme workers and the channel helper) must come to the same
// result: the same channels with the same programmes, or the same failure
// (its type and its description: the first failing channel in document
// order). The threads only start on guides of some size (runs of 64
// programmes and more, 64 channels and more), so an input may repeat a
// part of itself:
//
//   bytes 0 and 1   the number of repetitions N, little-endian, below 4096
//   byte 2          a modulus M - 1
//   the rest        the document. When it holds two NUL bytes, the part
//                   between them is written N times in their place, each
//                   time with every byte 0x01 replaced by the repetition's
//                   number (0, 1, ...) and every 0x02 by that number
//                   modulo M (no document holds these three bytes).
//
// So `<tv>` NUL `<channel id="\x01">...</channel>` NUL `</tv>` makes a
// guide of N channels. An input of less than three bytes is the document.
// Built and run by scripts/fuzz.sh.

#include "epg/guide_parser.h"
#include "epg/guide_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

namespace {
constexpr std::size_t maxDocument = 2 << 20;

// The document an input stands for; nullopt when it would be too long.
std::optional<std::string> decode(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return std::string(reinterpret_cast<const char *>(data), size);
    const std::size_t repetitions = (data[0] | std::size_t(data[1]) << 8) % 4096;
    const std::size_t modulus = std::size_t(data[2]) + 1;
    const std::string_view text(reinterpret_cast<const char *>(data) + 3, size - 3);
    const std::size_t open = text.find('\0');
    const std::size_t close = open == std::string_view::npos ? open : text.find('\0', open + 1);
    if (close == std::string_view::npos)
        return std::string(text);
    const std::string_view head = text.substr(0, open);
    const std::string_view part = text.substr(open + 1, close - open - 1);
    const std::string_view tail = text.substr(close + 1);
    std::string document(head);
    for (std::size_t i = 0; i < repetitions; ++i) {
        for (const char c : part) {
            if (c == '\x01')
                document += std::to_string(i);
            else if (c == '\x02')
                document += std::to_string(i % modulus);
            else
                document += c;
            if (document.size() > maxDocument)
                return std::nullopt;
        }
    }
    document += tail;
    if (document.size() > maxDocument)
        return std::nullopt;
    return document;
}

// What a parse came to, as text: every channel and programme, or the
// failure's type and description.
std::string outcome(const GuideText &text, unsigned programmeWorkers, bool channelHelper)
{
    GuideParseOptions options;
    options.programmeWorkers = programmeWorkers;
    options.channelHelper = channelHelper;
    try {
        QString shown;
        for (const ChannelPtr &channel : parseGuide(text, options)) {
            shown += QStringLiteral("channel %1 %2 %3\n").arg(channel->id).arg(channel->name, channel->url);
            for (const ProgramEntry &entry : channel->programs)
                shown += QStringLiteral("  %1 %2 %3 %4\n")
                             .arg(entry.start.toString(Qt::ISODateWithMs), entry.stop.toString(Qt::ISODateWithMs),
                                  entry.title, entry.descriptionText());
        }
        return shown.toStdString();
    } catch (const std::exception &error) {
        return std::string("failed: ") + typeid(error).name() + ": " + error.what();
    }
}

[[noreturn]] void difference(const std::string &alone, const std::string &threaded)
{
    std::size_t at = 0;
    while (at < alone.size() && at < threaded.size() && alone[at] == threaded[at])
        ++at;
    const std::size_t from = at > 200 ? at - 200 : 0;
    std::fprintf(stderr, "DIFFERENCE at character %zu\n--- reading thread alone:\n%s\n--- with worker threads:\n%s\n", at,
                 alone.substr(from, 600).c_str(), threaded.substr(from, 600).c_str());
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::optional<std::string> document = decode(data, size);
    if (!document)
        return -1;
    const std::optional<GuideText> text =
        GuideText::fromUtf8(QByteArray(document->data(), qsizetype(document->size())));
    if (!text)
        return 0;
    const std::string alone = outcome(*text, 0, false);
    const std::string threaded = outcome(*text, 2, true);
    if (alone != threaded)
        difference(alone, threaded);
    return 0;
}
