#pragma once

#include "model/channel.h"

#include <QStringList>

#include <memory>

// Channels with these ids in this order, named "Kanal <id>", each at a dead
// loopback address ending in `extension` (".m3u8": none is kept prepared).
inline Channels channelsWithIds(const QList<int> &ids, const QString &extension = QStringLiteral(".ts"))
{
    Channels channels;
    for (int id : ids)
        channels.append(std::make_shared<Channel>(Channel{id, QStringLiteral("Kanal %1").arg(id),
                                                          QStringLiteral("http://127.0.0.1:9/%1").arg(id) + extension, {}}));
    return channels;
}

// Channels at these addresses in this order: the one numbered n (from 1)
// is named "Kanal <n>" and has the id idBase + n.
inline Channels channelsAt(const QStringList &addresses, int idBase = 0)
{
    Channels channels;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        const int number = int(i) + 1;
        channels.append(std::make_shared<Channel>(
            Channel{idBase + number, QStringLiteral("Kanal %1").arg(number), addresses[i], {}}));
    }
    return channels;
}

// Where channel `number` of numberedChannels() is: a dead loopback port,
// so that nothing plays.
inline QString numberedChannelAddress(int number)
{
    return QStringLiteral("http://127.0.0.1:9/channel/%1.ts").arg(number);
}

// Channels numbered 1..count, with ids that differ from their numbers.
inline Channels numberedChannels(int count, int idBase = 100)
{
    QStringList addresses;
    for (int number = 1; number <= count; ++number)
        addresses.append(numberedChannelAddress(number));
    return channelsAt(addresses, idBase);
}
