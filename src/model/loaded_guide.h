#pragma once

#include "model/channel.h"

#include <QString>

#include <optional>

// What loading the operator's guide gives: the channels in the user's
// order (empty when the guide could not be had) and the client's address
// as the guide server last reported it (absent when no download was read
// to its end or the server sent no address).
struct LoadedGuide {
    Channels channels;
    std::optional<QString> clientAddress;
};
