#include "widgets/controls/channel_navigation.h"

#include "media/media_player.h"
#include "model/stream_address.h"
#include "platform/log.h"
#include "platform/log_safe.h"
#include "platform/start_timeline.h"
#include "store/preference_store.h"
#include "store/user_settings.h"

#include <algorithm>

void ChannelNavigation::start(ChannelList &channels, PreferenceStore &store, MediaPlayer &player,
                              ChannelPlayback playback)
{
    if (m_channels)
        return;
    m_channels = &channels;
    m_store = &store;
    m_player = &player;
    m_preparedNeighbours = std::max(0, playback.preparedNeighbours);
    m_preparer = std::make_unique<NeighbourPreparer>(std::move(playback.prepare));
    m_watchdog = std::make_unique<PlaybackWatchdog>(player, playback.watchdog);
    if (playback.neighbourGuard) {
        QPointer<MediaPlayer> shown = &player;
        m_guard = std::make_unique<NeighbourGuard>(
            [shown] { return shown ? shown->picturesDecoded() : 0; },
            [shown] { return shown ? shown->declaredFrameRate() : 0.0; },
            std::move(*playback.neighbourGuard));
        connect(m_guard.get(), &NeighbourGuard::suspendedChanged, this, &ChannelNavigation::prepareNeighbours);
    }
    connect(&channels, &ChannelList::changed, this, &ChannelNavigation::changed);
    // A changed list has other neighbours, and may have mended the
    // addresses whose servers refused them.
    connect(&channels, &ChannelList::changed, this, [this] {
        m_preparer->forgetRefusals();
        prepareNeighbours();
    });
    if (channels.isEmpty())
        return;

    m_current = channels.at(0);
    if (const std::optional<qint64> lastId = UserSettings(store).lastChannel()) {
        const Channels &items = channels.items();
        const auto match = std::find_if(items.begin(), items.end(),
                                        [&](const ChannelPtr &c) { return c->id == *lastId; });
        if (match != items.end())
            m_current = *match;
    }
    StartTimeline::mark("first channel chosen");
    play(*m_current);
    emit changed();
}

int ChannelNavigation::currentNumber() const
{
    if (!m_current || !m_channels)
        return 0;
    return int(m_channels->indexOf(m_current) + 1);
}

QString ChannelNavigation::currentName() const
{
    return m_current ? m_current->name : QString();
}

QString ChannelNavigation::previousChannelName() const
{
    const ChannelPtr channel = getPreviousChannel();
    return channel ? channel->name : QString();
}

QString ChannelNavigation::nextChannelName() const
{
    const ChannelPtr channel = getNextChannel();
    return channel ? channel->name : QString();
}

ChannelPtr ChannelNavigation::getNextChannel() const
{
    if (!m_channels || m_channels->isEmpty())
        return nullptr;
    const ChannelList &channels = *m_channels;
    const qsizetype i = channels.indexOf(m_current);
    return i < channels.size() - 1 ? channels.at(i + 1) : channels.at(0);
}

ChannelPtr ChannelNavigation::getPreviousChannel() const
{
    if (!m_channels || m_channels->isEmpty())
        return nullptr;
    const ChannelList &channels = *m_channels;
    const qsizetype i = channels.indexOf(m_current);
    return i > 0 ? channels.at(i - 1) : channels.at(channels.size() - 1);
}

void ChannelNavigation::switchChannel(const ChannelPtr &channel)
{
    if (!channel)
        return;
    m_current = channel;
    play(*channel);
    // The demo set is not the user's: what is done with it is not kept.
    if (m_store && m_channels && !m_channels->isDemo())
        UserSettings(*m_store).setLastChannel(channel->id);
    emit changed();
}

// A channel whose address the engine must not open stays in the list and
// plays nothing: the previous picture goes and the screen stays black.
void ChannelNavigation::play(const Channel &channel)
{
    if (!m_player)
        return;
    const StreamAddress address = StreamAddress::check(channel.url);
    if (address.accepted()) {
        m_playingAddress = address.address();
        open(m_playingAddress);
        const QString playing = m_playingAddress;
        m_watchdog->watch(channel.name, [this, playing] { open(playing); });
        if (m_guard)
            m_guard->watch();
        prepareNeighbours();
        return;
    }
    Log::record(QStringLiteral("Channel \"%1\" not played: its stream address scheme \"%2\" is not allowed (allowed: %3)")
                    .arg(LogSafe::outsideText(channel.name), address.scheme().isEmpty() ? QStringLiteral("(none)") : address.scheme(), StreamAddress::allowedSchemes.join(QStringLiteral(", "))));
    m_playingAddress.clear();
    m_watchdog->cancel();
    if (m_guard)
        m_guard->cancel();
    m_player->stop();
    prepareNeighbours();
}

void ChannelNavigation::open(const QString &address)
{
    if (std::shared_ptr<KeyFrameReader> reader = m_preparer->openReader(address))
        m_player->openPrepared(std::move(reader), address);
    else
        m_player->open(address);
}

QStringList ChannelNavigation::neighbourAddresses() const
{
    QStringList addresses;
    if (!m_channels || m_channels->isEmpty() || !m_current)
        return addresses;
    const ChannelList &channels = *m_channels;
    const qsizetype count = channels.size();
    const qsizetype here = std::max<qsizetype>(0, channels.indexOf(m_current));
    // Nearest first, the next before the previous: Up is pressed more often.
    for (qsizetype step = 1; step <= m_preparedNeighbours && step < count; ++step) {
        for (const qsizetype i : {(here + step) % count, (here - step % count + count) % count}) {
            const StreamAddress address = StreamAddress::check(channels.at(i)->url);
            if (address.accepted() && address.address() != m_playingAddress && !addresses.contains(address.address()))
                addresses.append(address.address());
        }
    }
    return addresses;
}

void ChannelNavigation::prepareNeighbours()
{
    if (!m_preparer)
        return;
    QStringList neighbours = m_preparedNeighbours > 0 ? neighbourAddresses() : QStringList();
    if (m_guard) {
        m_guard->setNeighboursWanted(!neighbours.isEmpty());
        if (m_guard->suspended())
            neighbours.clear(); // the playing channel's own connection stays
    }
    m_preparer->retarget(m_playingAddress, neighbours);
}

void ChannelNavigation::nextChannel()
{
    switchChannel(getNextChannel());
}

void ChannelNavigation::previousChannel()
{
    switchChannel(getPreviousChannel());
}
