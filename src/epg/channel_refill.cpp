/*
 * Matches new channels to old records by id and swaps their contents, so the list ends up holding
 * the old objects with the new data.
 */
#include "epg/channel_refill.h"

#include <QHash>

Channels ChannelRefill::replaceKeepingRecords(ChannelList &list, Channels fresh)
{
    Channels released;
    QHash<qint64, Channels> oldById;
    for (const ChannelPtr &channel : list.items())
        oldById[channel->id].append(channel);
    QHash<qint64, qsizetype> taken;
    for (ChannelPtr &channel : fresh) {
        const auto old = oldById.constFind(channel->id);
        if (old == oldById.constEnd())
            continue;
        qsizetype &k = taken[channel->id];
        if (k >= old->size())
            continue;
        const ChannelPtr &kept = old->at(k++);
        // After the swap the fresh object carries the old content: it goes to released, and the
        // kept record takes its slot.
        std::swap(*kept, *channel);
        released.append(std::exchange(channel, kept));
    }
    list.replaceAll(std::move(fresh));
    for (const Channels &records : std::as_const(oldById))
        for (const ChannelPtr &record : records)
            if (list.indexOf(record) < 0)
                released.append(record);
    return released;
}
