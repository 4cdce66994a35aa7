#include "epg/guide_refresh.h"

#include "epg/channel_refill.h"
#include "platform/background_task.h"
#include "platform/log.h"

#include <QPointer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
const QString loggerName = QStringLiteral("epg-refresh");

QString inMinutes(std::chrono::milliseconds wait)
{
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    return seconds >= 60 ? QStringLiteral("%1 min").arg(seconds / 60) : QStringLiteral("%1 s").arg(seconds);
}

// Frees the old guide's programmes on a worker: 5 to 10 ms with the
// reference guide, on the user interface's thread (which every frame waits
// for) otherwise. They go back into the parse threads' heaps, which the
// allocator keeps resident for later (about 55 MiB after each refresh with
// the reference guide), so the free pages are handed back then.
void releaseOldGuide(QObject *receiver, Channels released)
{
    BackgroundTask::run(
        receiver,
        [released = std::move(released)]() mutable {
            released.clear();
#ifdef __GLIBC__
            malloc_trim(0);
#endif
            return true;
        },
        [](bool) {}, [](const QString &) {});
}
} // namespace

GuideRefresh::GuideRefresh(ChannelList &channels, Fetch fetch, GuideRefreshTimings timings, Clock clock,
                           QObject *parent)
    : QObject(parent), m_channels(channels), m_fetch(std::move(fetch)), m_schedule(timings), m_clock(std::move(clock))
{
    m_timer.setSingleShot(true);
    // Hours are far beyond a coarse timer's few percent of slack.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &GuideRefresh::run);
}

void GuideRefresh::start()
{
    if (m_started)
        return;
    m_started = true;
    // A start that found no channels failed like a refresh that brings none:
    // the no-channels screen gets them once the server is back.
    if (m_channels.isEmpty())
        plan(m_schedule.afterFailure());
    else
        plan(m_schedule.afterGuide(guideCoverageEnd(m_channels.items()), m_clock()));
}

std::optional<std::chrono::milliseconds> GuideRefresh::plannedIn() const
{
    if (!m_timer.isActive())
        return std::nullopt;
    return m_timer.intervalAsDuration();
}

void GuideRefresh::plan(std::chrono::milliseconds wait)
{
    m_timer.start(wait);
}

void GuideRefresh::refreshNow()
{
    run();
}

void GuideRefresh::run()
{
    if (m_running)
        return;
    m_timer.stop();
    if (m_channels.isDemo()) {
        plan(m_schedule.timings().interval);
        emit finished(false);
        return;
    }
    m_running = true;
    Log::record(QStringLiteral("Guide refresh started"), loggerName);
    emit started();
    QPointer<GuideRefresh> self(this);
    m_fetch([self](LoadedGuide guide) {
        if (self)
            self->finish(std::move(guide));
    });
}

void GuideRefresh::finish(LoadedGuide guide)
{
    m_running = false;
    if (m_channels.isDemo()) {
        plan(m_schedule.timings().interval);
        emit finished(false);
        return;
    }
    if (guide.channels.isEmpty()) {
        const std::chrono::milliseconds wait = m_schedule.afterFailure();
        Log::record(QStringLiteral("Guide refresh failed: keeping the %1 channels shown, next try in %2")
                        .arg(m_channels.size())
                        .arg(inMinutes(wait)),
                    loggerName);
        plan(wait);
        emit finished(false);
        return;
    }
    const qsizetype count = guide.channels.size();
    const std::optional<QDateTime> coverageEnd = guideCoverageEnd(guide.channels);
    // The stored lists (the channel order and any kept beside it) were
    // read, repaired and stored by the load, as at a start.
    Channels released = ChannelRefill::replaceKeepingRecords(m_channels, std::move(guide.channels));
    const std::chrono::milliseconds wait = m_schedule.afterGuide(coverageEnd, m_clock());
    Log::record(QStringLiteral("Guide refreshed: %1 channels, next refresh in %2").arg(count).arg(inMinutes(wait)),
                loggerName);
    plan(wait);
    releaseOldGuide(this, std::move(released));
    emit finished(true);
}
