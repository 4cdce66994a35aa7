#pragma once

#include "model/channel.h"
#include "model/channel_list.h"
#include "model/stream_address.h"
#include "playback/channel_playback.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class ChannelPlayer;
class MediaPlayer;
class NeighbourGuard;
class PreferenceStore;

// The channel that plays and the ways to change it. The current channel is a
// record of the channel list; its number and neighbours follow from its
// position there at the moment of use, so a reordering shows at once. The
// playing itself is the ChannelPlayer's: this says which channel plays and
// which lie around it.
//
// It also remembers the channel that played before the current one, which
// switchBack() returns to: by its record while that is in the list (a
// reordering keeps it), else by its id (a refilled list, the next start).
//
// It is made empty as a part of the overlay's state and given what it works
// on once, by start(): the channel list, the store (which keeps the channel
// switched to last and the one before it) and the player. Until then it has no channel and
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
    explicit ChannelNavigation(QObject *parent = nullptr);
    ~ChannelNavigation() override;

    // Opens the stored last channel (or the first) on `player`. Stores
    // nothing. Later calls do nothing.
    void start(ChannelList &channels, PreferenceStore &store, MediaPlayer &player,
               ChannelPlayback playback = {});

    ChannelPtr currentChannel() const { return m_current; }
    // Null before start() and when playback was started without one.
    NeighbourGuard *neighbourGuard() const;
    int currentNumber() const;
    QString currentName() const;
    QString previousChannelName() const;
    QString nextChannelName() const;

    // Neighbours by identity, wrapping at both ends; a current channel missing
    // from the list gives the first (next) or the last (previous). Null only
    // for an empty list.
    ChannelPtr getNextChannel() const;
    ChannelPtr getPreviousChannel() const;

    // The channel that played before the current one, as it is in the list
    // now; null when there was none, when it left the list, or when it is
    // the current one.
    ChannelPtr channelBefore() const;

    // Opens the channel (also the one already playing) and stores its id;
    // a switch to another channel makes the current one the channel before.
    void switchChannel(const ChannelPtr &channel);
    void nextChannel();
    void previousChannel();
    // Back to the channel before; nothing without one.
    void switchBack();

signals:
    void changed();

private:
    // The addresses that may be opened of up to the player's prepared
    // neighbours on each side, nearest first.
    QList<StreamAddress> neighbourAddresses() const;

    QPointer<ChannelList> m_channels;
    QPointer<PreferenceStore> m_store;
    ChannelPtr m_current;
    ChannelPtr m_before;
    std::optional<qint64> m_beforeId; // the id of m_before, or the stored one
    std::unique_ptr<ChannelPlayer> m_channelPlayer; // null before start()
};
