#pragma once

#include "live/neighbour_preparer.h"
#include "playback/neighbour_guard.h"
#include "playback/playback_watchdog.h"

#include <optional>

// How channels are kept ready and brought back.
struct ChannelPlayback {
    // Channels kept connected on each side of the playing one, in list order.
    int preparedNeighbours = 1;
    NeighbourPreparer::Factory prepare = NeighbourPreparer::liveSourceFactory();
    PlaybackWatchdog::Timing watchdog;
    // Suspends the neighbours while the playing channel struggles for its
    // share of the link; none: they are never suspended (to measure what
    // they cost without it).
    std::optional<NeighbourGuard::Timing> neighbourGuard = NeighbourGuard::Timing{};
};
