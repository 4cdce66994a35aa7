#pragma once

#include "model/channel.h"

class PreferenceStore;

// The channel order page. It stores the order it edits in the format that
// the guide loader reads back.
class ChannelOrder {
public:
    // Stores the ids of `channels` in list order as the saved channel
    // order. Does not wait for the disk.
    static void saveChannelOrder(PreferenceStore &store, const Channels &channels);
};
