/*
 * Suspends the preparing of neighbouring channels when the playing channel's pictures freeze, and
 * ends the suspension after a growing or fixed wait taken from the backoff. A timer runs check(),
 * which compares the frame count with the last one seen and calls suspend() on a stall. Listeners
 * learn of both changes through suspendedChanged().
 */
#include "media/neighbour_guard.h"

#include "platform/log.h"

// m_backoff reads m_timing, not the moved-from parameter, so m_timing must be declared before it.
NeighbourGuard::NeighbourGuard(FrameCount framesShown, Timing timing, QObject *parent)
    : QObject(parent), m_framesShown(std::move(framesShown)), m_timing(std::move(timing)),
      m_backoff(m_timing.suspensions)
{
    m_checks.setInterval(m_timing.checkInterval);
    connect(&m_checks, &QTimer::timeout, this, &NeighbourGuard::check);
    m_preparingSince = m_timing.now();
    m_checks.start();
}

void NeighbourGuard::watch()
{
    m_watching = true;
    m_showedPictures = false;
    m_frames = m_framesShown();
}

// A suspension under way is not lifted here; check() still ends it when its time comes, watched or
// not.
void NeighbourGuard::cancel()
{
    m_watching = false;
    m_showedPictures = false;
}

void NeighbourGuard::setNeighboursWanted(bool wanted)
{
    m_neighboursWanted = wanted;
}

void NeighbourGuard::check()
{
    const std::chrono::milliseconds now = m_timing.now();
    if (m_suspended && now >= m_resumeAt) {
        m_suspended = false;
        m_preparingSince = now;
        // The resumed neighbours take their share of the link from now on:
        // the playing channel is judged by its pictures from here.
        m_lastPictureAt = now;
        Log::record(QStringLiteral("Preparing the channels beside the playing one again"));
        emit suspendedChanged();
    }
    if (!m_watching)
        return;
    const quint64 frames = m_framesShown();
    // Compared for inequality, so a count that starts again from a lower value also passes as a
    // new picture.
    if (frames != m_frames) {
        m_frames = frames;
        m_lastPictureAt = now;
        m_showedPictures = true;
        if (!m_suspended && m_backoff.attempt() > 0 && now - m_preparingSince >= m_timing.settleTime)
            m_backoff.reset(); // the link carried them all that long: a later struggle is a new one
        return;
    }
    // A channel that has shown nothing since watch() is never judged, so a slow start does not
    // suspend the neighbours.
    if (m_showedPictures && !m_suspended && m_neighboursWanted && now - m_lastPictureAt >= m_timing.stallTimeout)
        suspend(now - m_lastPictureAt);
}

void NeighbourGuard::suspend(std::chrono::milliseconds frozenFor)
{
    const std::chrono::milliseconds pause = m_backoff.next();
    m_suspended = true;
    ++m_suspensions;
    m_resumeAt = m_timing.now() + pause;
    Log::record(QStringLiteral("Playing channel showed no new picture for %1 ms: the channels beside it are not "
                               "prepared for %2 s, so that it gets the whole link")
                    .arg(frozenFor.count())
                    .arg(pause.count() / 1000.0));
    emit suspendedChanged();
}
