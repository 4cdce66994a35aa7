#pragma once

#include "model/channel.h"

// The channel order page. It stores the order it edits in the format that
// the guide loader reads back.
class ChannelOrder {
public:
    // Stores the ids of `channels` in list order under "channel_order".
    // Does not wait for the disk.
    static void saveChannelOrder(const Channels &channels);
};
