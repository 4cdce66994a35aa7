#include "epg/guide_refresh_schedule.h"

#include "build_config.h"

#include <algorithm>

using std::chrono::milliseconds;

GuideRefreshTimings GuideRefreshTimings::fromBuildConfig()
{
    return {std::chrono::seconds(BuildConfig::guideRefreshSeconds)};
}

milliseconds GuideRefreshSchedule::afterGuide(const std::optional<QDateTime> &coverageEnd, const QDateTime &now)
{
    m_failuresInARow = 0;
    if (!coverageEnd)
        return m_timings.interval;
    const milliseconds untilEnd(now.msecsTo(*coverageEnd));
    return std::min(m_timings.interval, std::max(m_timings.earliest, untilEnd));
}

milliseconds GuideRefreshSchedule::afterFailure()
{
    milliseconds wait = m_timings.firstRetry;
    // Stops doubling at the interval, long before the count could overflow.
    for (int i = 0; i < m_failuresInARow && wait < m_timings.interval; ++i)
        wait *= 2;
    ++m_failuresInARow;
    return std::min(wait, m_timings.interval);
}

std::optional<QDateTime> guideCoverageEnd(const Channels &channels)
{
    // Compared by their local date and time fields, which a local date-time
    // holds as they are: converting each of a guide's hundred thousand stops
    // to UTC took 0.4 s on the user interface's thread. An hour that the
    // clock goes back may put a stop an hour off, which plans a refresh no
    // later than the interval.
    const auto key = [](const QDateTime &time) {
        const QDateTime local = time.timeSpec() == Qt::LocalTime ? time : time.toLocalTime();
        return std::pair(local.date().toJulianDay(), local.time().msecsSinceStartOfDay());
    };
    const QDateTime *latest = nullptr;
    std::pair<qint64, int> latestKey;
    for (const ChannelPtr &channel : channels)
        for (const ProgramEntry &programme : std::as_const(channel->programs))
            if (programme.stop.isValid()) {
                const std::pair<qint64, int> stop = key(programme.stop);
                if (!latest || stop > latestKey) {
                    latest = &programme.stop;
                    latestKey = stop;
                }
            }
    if (!latest)
        return std::nullopt;
    return *latest;
}
