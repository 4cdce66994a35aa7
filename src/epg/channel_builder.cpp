/*
 * Turns the collected records into finished channels. build() first settles which channel makes
 * the programme list for each id, then the calling thread and perhaps one helper draw indices from
 * a shared counter, and buildChannel() makes the channel for each index. No slot is written by
 * both threads, so the slots need no lock. Failures are compared and lists shared only after the
 * helper has been joined.
 */
#include "epg/channel_builder.h"

#include "xml/xml_text.h"

#include <QList>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace GuideParsing {

namespace {
// Checking first spares a list already in order the sort, and the stable sort keeps programmes
// with equal starts in the order they were appended.
void sortByStart(QList<ProgramEntry> &programs)
{
    const auto earlier = [](const ProgramEntry &a, const ProgramEntry &b) { return a.start < b.start; };
    if (!std::is_sorted(programs.cbegin(), programs.cend(), earlier))
        std::stable_sort(programs.begin(), programs.end(), earlier);
}
} // namespace

Channels ChannelBuilder::build() const
{
    const std::size_t count = m_guide.channels().size();
    std::vector<std::size_t> listBuilder(count); // the channel that builds i's programme list
    {
        std::unordered_map<qint64, std::size_t> firstWithId;
        // try_emplace keeps the first index for an id: ids 5, 8, 5 give 0, 1, 0.
        for (std::size_t i = 0; i < count; ++i)
            listBuilder[i] = firstWithId.try_emplace(m_guide.channels()[i].id, i).first->second;
    }
    Channels channels(qsizetype(count), nullptr);
    // data() detaches the list once, before the threads start; they then write through the plain
    // pointer.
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
                // std::ref is needed because jthread copies its arguments, and the failure must be
                // noted in this array.
                helper.emplace(work, std::ref(failures[1]));
            } catch (const std::system_error &) {
                // No thread to be had: this one builds them all.
            }
        }
        work(failures[0]);
    }
    // Without a failure both positions are SIZE_MAX, so failures[0] is picked and its error is
    // null.
    const Failure &first = failures[1].at < failures[0].at ? failures[1] : failures[0];
    if (first.error)
        std::rethrow_exception(first.error);
    for (std::size_t i = 0; i < count; ++i) {
        // The first holder's list is complete by now; QList shares its data, so the assignment
        // copies no entries.
        if (listBuilder[i] != i)
            built[i]->programs = built[listBuilder[i]]->programs;
    }
    return channels;
}

ChannelPtr ChannelBuilder::buildChannel(std::size_t index, bool withProgrammes, BuildCaches &caches) const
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
            // Without a whole prebuilt list, each programme is taken singly where available and
            // otherwise built here.
            std::optional<ProgramEntry> prebuilt = m_prebuilt.take(index);
            channel->programs.append(prebuilt ? std::move(*prebuilt)
                                              : buildProgramme(m_places, index, m_guide.programmes()[index], caches,
                                                               m_options));
        }
        sortByStart(channel->programs);
    }
    return channel;
}

} // namespace GuideParsing
