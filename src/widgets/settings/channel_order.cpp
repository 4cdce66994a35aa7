#include "widgets/settings/channel_order.h"

#include "epg/saved_order.h"

void ChannelOrder::saveChannelOrder(const Channels &channels)
{
    SavedOrder::store(channels);
}
