#pragma once

#include "model/channel.h"

#include <QDateTime>

#include <chrono>
#include <optional>

// How often the guide is downloaded again while the program runs; tests
// shrink them.
struct GuideRefreshTimings {
    // The build's setting (VISTARO_GUIDE_REFRESH_S, six hours by default).
    std::chrono::milliseconds interval;
    // A guide that ends now (or has ended) brings the next download no
    // closer than this, so that it is not downloaded in a loop.
    std::chrono::milliseconds earliest{std::chrono::minutes(10)};
    // After a failed refresh; doubled with each failure in a row, up to the
    // interval.
    std::chrono::milliseconds firstRetry{std::chrono::minutes(15)};

    static GuideRefreshTimings fromBuildConfig();
};

// When the next download of the guide is due. Each plan counts from the
// moment it is made.
class GuideRefreshSchedule {
public:
    explicit GuideRefreshSchedule(GuideRefreshTimings timings) : m_timings(timings) {}

    // After a guide was put in place (the start's or a refresh's): the
    // interval, or the time until `coverageEnd` when that is sooner, but
    // not sooner than `earliest`. Ends a row of failures.
    std::chrono::milliseconds afterGuide(const std::optional<QDateTime> &coverageEnd, const QDateTime &now);
    // After a refresh that kept the old guide: `firstRetry`, doubled with
    // each failure in a row, at most the interval.
    std::chrono::milliseconds afterFailure();

    const GuideRefreshTimings &timings() const { return m_timings; }

private:
    GuideRefreshTimings m_timings;
    int m_failuresInARow = 0;
};

// Where the guide's programmes end: the latest stop of any programme;
// none for a guide without programmes.
std::optional<QDateTime> guideCoverageEnd(const Channels &channels);
