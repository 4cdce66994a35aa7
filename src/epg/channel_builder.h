#pragma once

#include "epg/guide_collector.h"
#include "epg/guide_parser.h"
#include "epg/guide_records.h"
#include "epg/programme_prebuilder.h"
#include "epg/shared_texts.h"
#include "model/channel.h"

#include <cstddef>
#include <cstdint>
#include <exception>

namespace GuideParsing {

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

    Channels build() const;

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

    ChannelPtr buildChannel(std::size_t index, bool withProgrammes, BuildCaches &caches) const;

    const DocumentPlaces m_places;
    const GuideCollector &m_guide;
    ProgrammePrebuilder &m_prebuilt;
    const GuideParseOptions &m_options;
};

} // namespace GuideParsing
