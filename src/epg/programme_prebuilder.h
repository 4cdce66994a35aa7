#pragma once

#include "epg/guide_parser.h"
#include "epg/guide_records.h"
#include "epg/shared_texts.h"
#include "model/program_entry.h"

#include <QList>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace GuideParsing {

// Builds the entry of one programme: on a prebuilder's worker, or in the
// channel builder for one that was not built ahead. Inline: it runs for
// every programme.
inline ProgramEntry buildProgramme(const DocumentPlaces &places, std::uint32_t index,
                                   const ProgrammeRecord &programme, BuildCaches &caches,
                                   const GuideParseOptions &options)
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

    ProgrammePrebuilder(DocumentPlaces places, const GuideParseOptions &options);
    // Whatever leaves the scope, the workers end before the records they read go.
    ~ProgrammePrebuilder() { join(); }
    ProgrammePrebuilder(const ProgrammePrebuilder &) = delete;
    ProgrammePrebuilder &operator=(const ProgrammePrebuilder &) = delete;

    // Reader thread: programmes above those handed over before. Their
    // records must stay where they are until finish().
    void hand(Programmes programmes);

    bool working() const { return !m_workers.empty(); }

    // Waits until every run handed over is built. Throws what a worker threw
    // outside the build of any programme.
    void finish();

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
    void join() noexcept;
    // A worker thread: nothing leaves it; what it throws outside a build
    // waits in its slot for finish().
    void work(std::size_t slot) noexcept;
    Run *nextRun();
    void build(Run &run, BuildCaches &caches) const;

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

} // namespace GuideParsing
