#pragma once

// Marks on the way from the guide's last byte to the first stream request,
// read by the start benchmark (bench/epg/start_timeline.sh) to see where a
// start with a big guide spends its time. Each step is written once per run,
// as a record "<step> <seconds>" of the monotonic clock (the one other
// processes on this machine read as CLOCK_MONOTONIC) in the log category
// "vistaro.timeline", which is off unless QT_LOGGING_RULES switches it on:
// a normal run writes nothing.
namespace StartTimeline {
// Safe from any thread; the time is taken at the call.
void mark(const char *step);
} // namespace StartTimeline
