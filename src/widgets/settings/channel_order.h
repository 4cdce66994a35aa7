#pragma once

#include "model/channel.h"

// The channel order page. Its editor arrives later; the stored format of the
// order lives here because both the guide loader and the editor write it.
class ChannelOrder {
public:
    // Stores the ids of `channels` in list order under "channel_order" as a
    // compact JSON array, e.g. [12,-1,7]. Does not wait for the disk.
    static void saveChannelOrder(const Channels &channels);
};
