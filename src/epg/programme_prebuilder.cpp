/*
 * Moves runs from the reader thread to the workers through one locked queue. hand() queues a run
 * and starts the threads, each of which loops over nextRun() and build() until join() has closed
 * the queue and it is drained. Only the queue and the closing flag are locked. What build() writes
 * into a run becomes visible through the joining of the threads, so it may be read only after
 * finish().
 */
#include "epg/programme_prebuilder.h"

#include <system_error>
#include <utility>

namespace GuideParsing {

ProgrammePrebuilder::ProgrammePrebuilder(DocumentPlaces places, const GuideParseOptions &options)
    : m_places(places), m_options(options), m_workerCount(options.programmeWorkers), m_workerFailures(m_workerCount)
{
}

void ProgrammePrebuilder::hand(Programmes programmes)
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
        // m_runs needs no lock, since workers never look at it. They hold plain pointers to runs,
        // which stay put when the vector grows.
        const std::lock_guard lock(m_lock);
        m_queue.push_back(queued);
    }
    m_wake.notify_one();
    try {
        // Threads start with the first run that is not empty. The slot picks the worker's place in
        // m_workerFailures, which is sized in the constructor and so never moves under a running
        // worker.
        while (m_workers.size() < m_workerCount) {
            const std::size_t slot = m_workers.size();
            m_workers.emplace_back([this, slot] { work(slot); });
        }
    } catch (const std::system_error &) {
        // No more threads: runs that no worker builds are built later.
        m_workerCount = unsigned(m_workers.size());
    }
}

void ProgrammePrebuilder::finish()
{
    // Joining comes first: until then a worker may still be writing its slot.
    join();
    for (const std::exception_ptr &failure : m_workerFailures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

void ProgrammePrebuilder::join() noexcept
{
    {
        const std::lock_guard lock(m_lock);
        m_closing = true;
    }
    m_wake.notify_all();
    for (std::thread &worker : m_workers)
        worker.join();
    // Lets the destructor's join() after finish() pass over an empty list instead of joining
    // threads twice.
    m_workers.clear();
}

void ProgrammePrebuilder::work(std::size_t slot) noexcept
{
    try {
        BuildCaches caches;
        while (Run *run = nextRun())
            build(*run, caches);
    } catch (...) {
        m_workerFailures[slot] = std::current_exception();
    }
}

ProgrammePrebuilder::Run *ProgrammePrebuilder::nextRun()
{
    std::unique_lock lock(m_lock);
    m_wake.wait(lock, [this] { return m_closing || !m_queue.empty(); });
    // Closing alone does not end a worker: runs still queued are built first.
    if (m_queue.empty())
        return nullptr;
    Run *run = m_queue.front();
    m_queue.pop_front();
    return run;
}

void ProgrammePrebuilder::build(Run &run, BuildCaches &caches) const
{
    try {
        run.entries.reserve(qsizetype(run.programmes.size()));
        for (std::size_t i = 0; i < run.programmes.size(); ++i)
            run.entries.append(buildProgramme(m_places, run.indices[i], *run.programmes[i], caches, m_options));
    } catch (...) {
        run.failure = std::current_exception();
    }
    // With five programmes of which the third throws, builtCount is 2, and take() rethrows the
    // failure for position 2 only.
    run.builtCount = std::size_t(run.entries.size());
    run.untaken = run.builtCount;
    run.built = true;
    std::vector<const ProgrammeRecord *>().swap(run.programmes);
}

} // namespace GuideParsing
