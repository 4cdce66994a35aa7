#pragma once

#include "live/neighbour_preparer.h"
#include "model/channel.h"
#include "model/stream_address.h"
#include "playback/channel_playback.h"
#include "playback/neighbour_guard.h"
#include "playback/playback_watchdog.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class MediaPlayer;

// Plays one channel at a time on the player: it checks the channel's
// address, opens it from its prepared connection when there is one and by
// its address otherwise, has the watchdog open it again when its stream
// breaks, has the guard judge its pictures, and keeps the neighbours it is
// given prepared (none while the guard suspends them).
//
// It knows no channel list: whoever chooses the channels says which plays
// and which lie around it.
class ChannelPlayer : public QObject {
    Q_OBJECT
public:
    ChannelPlayer(MediaPlayer &player, ChannelPlayback playback, QObject *parent = nullptr);
    ~ChannelPlayer() override;

    // Channels to keep prepared on each side of the playing one.
    int preparedNeighbours() const { return m_preparedNeighbours; }
    // Null when the playback was set up without one.
    NeighbourGuard *neighbourGuard() const { return m_guard.get(); }

    // Plays `channel`, also the one already playing. `neighbours` are the
    // addresses around it, nearest first. A channel whose address may not
    // be opened plays nothing: the previous picture goes, the screen stays
    // black, and one log line names the channel and the scheme.
    void play(const Channel &channel, const QList<StreamAddress> &neighbours);
    // The channels changed: these are the neighbours now, and the servers
    // that refused before are asked again (their addresses may be mended).
    void channelsChanged(const QList<StreamAddress> &neighbours);

private:
    void open(const StreamAddress &address);
    void prepareNeighbours();

    QPointer<MediaPlayer> m_player;
    const int m_preparedNeighbours;
    NeighbourPreparer m_preparer;
    PlaybackWatchdog m_watchdog;
    std::unique_ptr<NeighbourGuard> m_guard; // null without one
    std::optional<StreamAddress> m_playing; // none while nothing plays
    QList<StreamAddress> m_neighbours;
};
