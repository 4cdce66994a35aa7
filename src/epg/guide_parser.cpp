#include "epg/guide_parser.h"

#include "epg/channel_builder.h"
#include "epg/guide_collector.h"
#include "epg/guide_records.h"
#include "platform/start_timeline.h"
#include "xml/strict_xml_reader.h"

#include <algorithm>
#include <string_view>
#include <thread>

// The parse's jobs, each in files of its own: the collector notes where the
// channels and programmes are while the reader checks the document, the
// prebuilder builds programmes on worker threads meanwhile, the channel
// builder makes the channels after the read; the time reader and the shared
// texts are what each building thread keeps for itself.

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
    const GuideParsing::DocumentPlaces places{document};
    GuideParsing::GuideCollector guide(places, options);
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
    Channels channels = GuideParsing::ChannelBuilder(places, guide, guide.prebuilt(), options).build();
    StartTimeline::mark("channels built");
    std::stable_sort(channels.begin(), channels.end(),
                     [](const ChannelPtr &a, const ChannelPtr &b) { return a->id < b->id; });
    return channels;
}
