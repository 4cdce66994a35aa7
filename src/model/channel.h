#pragma once

#include "model/program_entry.h"

#include <QList>
#include <QString>

#include <memory>

// A channel of the guide. Records are shared: the overlay's current channel
// refers to a record of the channel list by identity, so the same record must
// stay alive while the list is emptied and refilled.
struct Channel {
    qint64 id = -1; // -1 when the guide gives no integer id
    QString name;
    QString url;
    QList<ProgramEntry> programs; // ascending by start
};

using ChannelPtr = std::shared_ptr<Channel>;
using Channels = QList<ChannelPtr>;

// The ids of `channels` in list order, each as often as it occurs.
inline QList<qint64> channelIds(const Channels &channels)
{
    QList<qint64> ids;
    ids.reserve(channels.size());
    for (const ChannelPtr &channel : channels)
        ids.append(channel->id);
    return ids;
}
