#include "widgets/settings/channel_order.h"

#include "globals/app.h"
#include "store/preference_store.h"

void ChannelOrder::saveChannelOrder(const Channels &channels)
{
    QStringList ids;
    ids.reserve(channels.size());
    for (const auto &channel : channels)
        ids << QString::number(channel->id);
    App::preferences().setString(QStringLiteral("channel_order"), u'[' + ids.join(u',') + u']');
}
