/*
 * Keeps a map from address text to prepared channel. retarget() carries over the channels still
 * wanted, creates missing ones through the factory and destroys the rest. openReader() notes which
 * address it served, and retarget() uses that note to keep the playing channel. A destroyed live
 * channel leaves the stopping of its source to the global thread pool, so the caller does not wait
 * for it.
 */
#include "live/neighbour_preparer.h"

#include "live/live_source.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QUrl>

namespace {
// A stop deletes the connection on the connection's own thread, which takes
// the application's event delivery. The application object ends that
// before it waits for the pool, but runs its clean-up routines before: one
// of them waits for the stops.
void waitForStops()
{
    QThreadPool::globalInstance()->waitForDone();
}
} // namespace

LivePreparedChannel::LivePreparedChannel(const StreamAddress &address)
    : m_cache(std::make_shared<KeyFrameCache>()), m_source(std::make_shared<LiveSource>(QUrl(address.text()), m_cache))
{
    m_source->start();
}

LivePreparedChannel::~LivePreparedChannel()
{
    qRemovePostRoutine(waitForStops); // once per application object
    qAddPostRoutine(waitForStops);
    // stop() blocks until the source's thread has ended, so it runs on the pool. The task takes
    // over the pointer and keeps the source alive until then.
    QThreadPool::globalInstance()->start([source = std::move(m_source)] { source->stop(); });
}

std::shared_ptr<KeyFrameReader> LivePreparedChannel::openReader()
{
    return m_cache->openReader();
}

bool LivePreparedChannel::refused() const
{
    return m_source->state() == LiveSource::State::Refused;
}

NeighbourPreparer::NeighbourPreparer(Factory factory) : m_factory(std::move(factory)) {}

NeighbourPreparer::~NeighbourPreparer() = default;

NeighbourPreparer::Factory NeighbourPreparer::liveSourceFactory()
{
    return [](const StreamAddress &address) { return std::make_unique<LivePreparedChannel>(address); };
}

std::shared_ptr<KeyFrameReader> NeighbourPreparer::openReader(const StreamAddress &address)
{
    const auto found = m_channels.find(address.text());
    std::shared_ptr<KeyFrameReader> reader = found == m_channels.end() ? nullptr : found->second->openReader();
    // Cleared too when no reader came: the next retarget() then does not hold the channel for the
    // sake of playback.
    m_served = reader ? std::optional(address) : std::nullopt;
    return reader;
}

void NeighbourPreparer::retarget(const std::optional<StreamAddress> &playing, const QList<StreamAddress> &neighbours)
{
    std::map<QString, std::unique_ptr<PreparedChannel>> kept;
    auto keep = [&](const StreamAddress &address, bool connectIfMissing) {
        // The first call for an address wins. On a repeat, m_channels would still hold the
        // moved-from null pointer, which would overwrite the channel already in kept.
        if (kept.count(address.text()) || !LiveSource::canPrepare(address))
            return;
        const auto found = m_channels.find(address.text());
        if (found != m_channels.end())
            kept[address.text()] = std::move(found->second);
        else if (connectIfMissing)
            if (auto channel = m_factory(address))
                kept[address.text()] = std::move(channel);
    };
    if (playing && playing == m_served)
        keep(*playing, false);
    for (const StreamAddress &address : neighbours)
        keep(address, true);
    m_channels.swap(kept); // what is left in `kept` now ends
}

void NeighbourPreparer::forgetRefusals()
{
    // Once erased, the address gets a new channel from the next retarget() that lists it as a
    // neighbour. Channels in other states, Unsupported included, stay.
    std::erase_if(m_channels, [](const auto &entry) { return entry.second->refused(); });
}

void NeighbourPreparer::clear()
{
    m_served.reset();
    m_channels.clear();
}

QStringList NeighbourPreparer::preparedAddresses() const
{
    QStringList addresses;
    for (const auto &[address, channel] : m_channels)
        addresses.append(address);
    return addresses;
}
