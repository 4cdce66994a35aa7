#pragma once

#include "model/channel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class MediaPlayer;

// The channel that plays and the ways to change it. The current channel is a
// record of App::channels(); its number and neighbours follow from its
// position there at the moment of use, so a reordering shows at once.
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

    // Opens the stored last channel (or the first) on `player`. Stores nothing.
    void start(MediaPlayer *player);

    ChannelPtr currentChannel() const { return m_current; }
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

    QPointer<MediaPlayer> m_player;
    ChannelPtr m_current;
};
