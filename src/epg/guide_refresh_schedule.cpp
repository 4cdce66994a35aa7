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
    // Compared as UTC milliseconds: a local date-time is converted with
    // every comparison, and a guide has about a hundred thousand stops.
    std::optional<qint64> latest;
    for (const ChannelPtr &channel : channels)
        for (const ProgramEntry &programme : std::as_const(channel->programs))
            if (programme.stop.isValid()) {
                const qint64 stop = programme.stop.toMSecsSinceEpoch();
                if (!latest || stop > *latest)
                    latest = stop;
            }
    if (!latest)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*latest);
}
