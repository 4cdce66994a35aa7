#pragma once

#include "media/neighbour_guard.h"
#include "media/neighbour_preparer.h"
#include "media/playback_watchdog.h"
#include "model/channel.h"
#include "model/channel_list.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class MediaPlayer;
class PreferenceStore;

// How channels are kept ready and brought back.
struct ChannelPlayback {
    // Channels kept connected on each side of the playing one, in list order.
    int preparedNeighbours = 1;
    NeighbourPreparer::Factory prepare = NeighbourPreparer::liveSourceFactory();
    PlaybackWatchdog::Timing watchdog;
    // Suspends the neighbours while the playing channel struggles for its
    // share of the link; none: they are never suspended (to measure what
    // they cost without it).
    std::optional<NeighbourGuard::Timing> neighbourGuard = NeighbourGuard::Timing{};
};

// The channel that plays and the ways to change it. The current channel is a
// record of the channel list; its number and neighbours follow from its
// position there at the moment of use, so a reordering shows at once.
//
// It is made empty as a part of the overlay's state and given what it works
// on once, by start(): the channel list, the store (which keeps the channel
// switched to last) and the player. Until then it has no channel and
// answers as for an empty list.
class ChannelNavigation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of ControlState")
    // 0 when the current channel is not (or no longer) in the list.
    Q_PROPERTY(int currentNumber READ currentNumber NOTIFY changed)
    Q_PROPERTY(QString currentName READ currentName NOTIFY changed)
    Q_PROPERTY(QString previousChannelName READ previousChannelName NOTIFY changed)
    Q_PROPERTY(QString nextChannelName READ nextChannelName NOTIFY changed)
public:
    using QObject::QObject;

    // Opens the stored last channel (or the first) on `player`. Stores
    // nothing. Later calls do nothing.
    void start(ChannelList &channels, PreferenceStore &store, MediaPlayer &player,
               ChannelPlayback playback = {});

    ChannelPtr currentChannel() const { return m_current; }
    // Null before start() and when playback was started without one.
    NeighbourGuard *neighbourGuard() const { return m_guard.get(); }
    int currentNumber() const;
    QString currentName() const;
    QString previousChannelName() const;
    QString nextChannelName() const;

    // Neighbours by identity, wrapping at both ends; a current channel missing
    // from the list gives the first (next) or the last (previous). Null only
    // for an empty list.
    ChannelPtr getNextChannel() const;
    ChannelPtr getPreviousChannel() const;

    // Opens the channel (also the one already playing) and stores its id.
    void switchChannel(const ChannelPtr &channel);
    void nextChannel();
    void previousChannel();

signals:
    void changed();

private:
    void play(const Channel &channel);
    // Opens the stream, from its prepared connection when there is one.
    void open(const QString &address);
    // The addresses of up to `preparedNeighbours` channels on each side.
    QStringList neighbourAddresses() const;
    void prepareNeighbours();

    QPointer<ChannelList> m_channels;
    QPointer<PreferenceStore> m_store;
    QPointer<MediaPlayer> m_player;
    ChannelPtr m_current;
    int m_preparedNeighbours = 0;
    std::unique_ptr<NeighbourPreparer> m_preparer;
    std::unique_ptr<PlaybackWatchdog> m_watchdog;
    std::unique_ptr<NeighbourGuard> m_guard; // null without one
    QString m_playingAddress; // empty while nothing plays
};
