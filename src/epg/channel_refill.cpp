#include "epg/channel_refill.h"

#include <QHash>

void ChannelRefill::replaceKeepingRecords(ChannelList &list, Channels fresh)
{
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
        // The old programmes go here, so that the old and the new guide are
        // held together only until the list is refilled.
        *kept = std::move(*channel);
        channel = kept;
    }
    list.replaceAll(std::move(fresh));
}
