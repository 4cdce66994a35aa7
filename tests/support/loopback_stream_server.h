#pragma once

// The tests' loopback server is the one the demo head-end serves its live
// MPEG-TS channels with, so both behave alike.
#include "../../headend/live_server/loopback_stream_server.h"
