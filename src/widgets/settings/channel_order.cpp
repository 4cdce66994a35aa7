/*
 * Reduces the channels to their ids, in list order, and stores those through UserSettings.
 */
#include "widgets/settings/channel_order.h"

#include "store/user_settings.h"

void ChannelOrder::saveChannelOrder(PreferenceStore &store, const Channels &channels)
{
    UserSettings(store).setChannelOrder(channelIds(channels));
}
