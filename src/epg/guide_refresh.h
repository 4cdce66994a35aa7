#pragma once

#include "epg/guide_refresh_schedule.h"
#include "model/channel_list.h"
#include "model/loaded_guide.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

// Downloads the guide again while the program runs and puts the new
// channels in place of the old (ChannelRefill): every interval, sooner when
// the guide's programmes end before (GuideRefreshSchedule). A refresh that
// brings no channels (no guide, an empty one, one that does not parse)
// keeps the old list as it is and is tried again after a back-off. The demo
// channel set is not the guide: while it is shown nothing is downloaded,
// and a refresh that ends after it came is dropped.
//
// One refresh at a time: the next is planned only once one has ended.
// Nothing arrives once this object is gone; a download or parse still
// running then ends with the application (BackgroundTask).
class GuideRefresh : public QObject {
    Q_OBJECT
public:
    // Downloads and loads the guide as the start does (retries, limits,
    // checks, the stored order applied and repaired) and always completes,
    // with an empty list when that failed (EpgProvider::refreshRemote).
    using Fetch = std::function<void(std::function<void(LoadedGuide)> done)>;
    using Clock = std::function<QDateTime()>;

    GuideRefresh(ChannelList &channels, Fetch fetch, GuideRefreshTimings timings,
                 Clock clock = &QDateTime::currentDateTime, QObject *parent = nullptr);

    // Plans the first refresh from the guide in the list now, or after the
    // back-off when the list is empty (the start found no channels). Once.
    void start();
    // Refreshes at once instead of when planned; nothing while one runs.
    void refreshNow();

    bool running() const { return m_running; }
    // How long after it was planned the next refresh is due; none while
    // one runs or before start().
    std::optional<std::chrono::milliseconds> plannedIn() const;

signals:
    // A refresh began its download.
    void started();
    // A refresh ended, or was skipped for the demo set: `replaced` when its
    // channels are now in the list.
    void finished(bool replaced);

private:
    void run();
    void finish(LoadedGuide guide);
    void plan(std::chrono::milliseconds wait);

    ChannelList &m_channels;
    Fetch m_fetch;
    GuideRefreshSchedule m_schedule;
    Clock m_clock;
    QTimer m_timer;
    bool m_started = false;
    bool m_running = false;
};
