/*
 * Plays one channel and keeps its neighbours prepared. play() opens the stream, puts the watchdog
 * and the optional guard on it, and then tells the preparer which addresses to hold. Changes of
 * the channel list or of the guard's suspension lead to the same last step, prepareNeighbours(),
 * which works from the stored playing address and neighbours.
 */
#include "playback/channel_player.h"

#include "media/media_player.h"
#include "platform/log.h"
#include "platform/log_safe.h"

#include <algorithm>

ChannelPlayer::ChannelPlayer(MediaPlayer &player, ChannelPlayback playback, QObject *parent)
    : QObject(parent), m_player(&player), m_preparedNeighbours(std::max(0, playback.preparedNeighbours)),
      m_preparer(std::move(playback.prepare)), m_watchdog(player, playback.watchdog)
{
    if (playback.neighbourGuard) {
        // The guard's callbacks may run after the player is gone; the QPointer is null by then and
        // they report 0.
        QPointer<MediaPlayer> shown = &player;
        m_guard = std::make_unique<NeighbourGuard>(
            [shown] { return shown ? shown->picturesDecoded() : 0; },
            [shown] { return shown ? shown->declaredFrameRate() : 0.0; },
            std::move(*playback.neighbourGuard));
        connect(m_guard.get(), &NeighbourGuard::suspendedChanged, this, &ChannelPlayer::prepareNeighbours);
    }
}

ChannelPlayer::~ChannelPlayer() = default;

void ChannelPlayer::play(const Channel &channel, const QList<StreamAddress> &neighbours)
{
    if (!m_player)
        return;
    m_neighbours = neighbours;
    m_playing = StreamAddress::from(channel.url);
    if (m_playing) {
        // Comes before prepareNeighbours(), so that a reader prepared for this channel is asked
        // for before the preparer gets new targets.
        open(*m_playing);
        const StreamAddress playing = *m_playing;
        // Captures a copy, so the retry opens the address being watched whatever m_playing holds
        // by then.
        m_watchdog.watch(channel.name, [this, playing] { open(playing); });
        if (m_guard)
            m_guard->watch();
        prepareNeighbours();
        return;
    }
    const QString scheme = StreamAddress::schemeOf(channel.url);
    Log::record(QStringLiteral("Channel \"%1\" not played: its stream address scheme \"%2\" is not allowed (allowed: %3)")
                    .arg(LogSafe::outsideText(channel.name), scheme.isEmpty() ? QStringLiteral("(none)") : scheme,
                         StreamAddress::allowedSchemes.join(QStringLiteral(", "))));
    // Without this the watchdog could reopen the previous channel after the stop.
    m_watchdog.cancel();
    if (m_guard)
        m_guard->cancel();
    m_player->stop();
    prepareNeighbours();
}

void ChannelPlayer::channelsChanged(const QList<StreamAddress> &neighbours)
{
    m_neighbours = neighbours;
    // Done before preparing, so that earlier refusals do not count against the new list.
    m_preparer.forgetRefusals();
    prepareNeighbours();
}

void ChannelPlayer::open(const StreamAddress &address)
{
    if (std::shared_ptr<KeyFrameReader> reader = m_preparer.openReader(address))
        m_player->openPrepared(std::move(reader), address);
    else
        m_player->open(address);
}

void ChannelPlayer::prepareNeighbours()
{
    // The playing channel is no neighbour of its own; two channels may
    // share an address.
    QList<StreamAddress> neighbours;
    // Playing A with neighbours A, B, B leaves just B. With nothing playing, m_playing is empty
    // and equals no address.
    for (const StreamAddress &address : std::as_const(m_neighbours))
        if (address != m_playing && !neighbours.contains(address))
            neighbours.append(address);
    if (m_guard) {
        // Told before the list is cleared: suspended neighbours are still wanted.
        m_guard->setNeighboursWanted(!neighbours.isEmpty());
        if (m_guard->suspended())
            neighbours.clear(); // the playing channel's own connection stays
    }
    m_preparer.retarget(m_playing, neighbours);
}

#include "moc_channel_player.cpp"
