#pragma once

#include "model/channel_list.h"

// Puts a newly loaded guide's channels into the one channel list in place
// of the old ones, keeping the records: the k-th channel with an id in the
// new list takes over the k-th record with that id in the old list (its
// name, address and programmes are replaced in place). Whoever holds a
// record (the playing channel, the guide view's focus) thus holds the same
// channel afterwards, with its new name and programmes, at its new number.
// A record whose channel the new guide no longer lists leaves the list and
// keeps its old content for whoever still holds it. The list announces
// the refill as one reset.
//
// Returns what the list no longer holds: the old contents (in records of
// their own) and the records that left it. Freeing a guide's programmes
// takes a while; whoever drops these last frees them, which may be a
// worker thread (nothing else refers to the old contents).
//
// On the UI thread, which owns the records once the guide load has handed
// them over.
namespace ChannelRefill {
[[nodiscard]] Channels replaceKeepingRecords(ChannelList &list, Channels fresh);
} // namespace ChannelRefill
