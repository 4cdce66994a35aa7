/*
 * Judges whether the playing channel struggles, from one running total of its pictures, and pauses
 * the neighbours when it does. The timer runs check(), which first ends a pause that is over, then
 * notes new pictures, then looks for a stall or a run of slow windows. suspend() starts the next
 * pause, and suspendedChanged() announces its start and its end. watch() has to come with a new
 * stream, because it takes the total that the stream's first picture is measured against.
 */
#include "playback/neighbour_guard.h"

#include "platform/log.h"

NeighbourGuard::NeighbourGuard(FrameCount picturesBrought, FrameRate declaredRate, Timing timing, QObject *parent)
    : QObject(parent), m_picturesBrought(std::move(picturesBrought)), m_declaredRate(std::move(declaredRate)),
      m_timing(std::move(timing)), m_backoff(m_timing.suspensions)
{
    m_checks.setInterval(m_timing.checkInterval);
    connect(&m_checks, &QTimer::timeout, this, &NeighbourGuard::check);
    m_preparingSince = m_timing.now();
    m_checks.start();
}

// The total does not fall when a count starts again: after a reading of 100, one of 130 adds 30,
// and then one of 5 adds 5.
quint64 NeighbourGuard::readPictures()
{
    const quint64 count = m_picturesBrought();
    // Less than before: a new stream, counting from 0.
    m_pictures += count >= m_lastCount ? count - m_lastCount : count;
    m_lastCount = count;
    return m_pictures;
}

// A pause under way and the back-off outlast a change of stream; check() sets the window and the
// time of the last picture once the first picture comes.
void NeighbourGuard::watch()
{
    m_watching = true;
    m_showedPictures = false;
    m_frames = readPictures();
}

void NeighbourGuard::cancel()
{
    m_watching = false;
    m_showedPictures = false;
}

void NeighbourGuard::setNeighboursWanted(bool wanted)
{
    m_neighboursWanted = wanted;
}

void NeighbourGuard::startWindow(std::chrono::milliseconds now, bool judged)
{
    m_windowStart = now;
    m_windowFrames = m_frames;
    m_windowJudged = judged;
    if (!judged)
        m_slowWindows = 0;
}

void NeighbourGuard::check()
{
    const std::chrono::milliseconds now = m_timing.now();
    const quint64 frames = readPictures();
    // Stands ahead of the test of m_watching, so that a pause also ends while nothing plays.
    if (m_suspended && now >= m_resumeAt) {
        m_suspended = false;
        m_preparingSince = now;
        // The resumed neighbours take their share of the link from now on:
        // the playing channel is judged by its pictures from here.
        m_lastPictureAt = now;
        // Must precede startWindow(), which takes m_frames as the new window's starting count.
        m_frames = frames;
        startWindow(now, true);
        m_slowWindows = 0;
        Log::record(QStringLiteral("Preparing the channels beside the playing one again"));
        emit suspendedChanged();
    }
    if (!m_watching)
        return;
    if (frames != m_frames) {
        m_frames = frames;
        m_lastPictureAt = now;
        if (!m_showedPictures) {
            m_showedPictures = true;
            startWindow(now, false);
        }
        if (!m_suspended && m_backoff.attempt() > 0 && now - m_preparingSince >= m_timing.settleTime)
            m_backoff.reset(); // the link carried them all that long: a later struggle is a new one
    }
    if (!m_showedPictures || m_suspended)
        return;
    QString struggle;
    if (now - m_lastPictureAt >= m_timing.stallTimeout) {
        struggle = QStringLiteral("showed no new picture for %1 ms").arg((now - m_lastPictureAt).count());
    } else if (now - m_windowStart >= m_timing.rateWindow) {
        // Divides by the time that really passed, as a check can come late: 30 pictures in 2000 ms
        // are 15 a second, under 0.8 * 25 = 20 and so slow. A declared rate of 0 is not judged.
        const double shown = (frames - m_windowFrames) * 1000.0 / (now - m_windowStart).count();
        const double declared = m_declaredRate();
        const bool slow = m_windowJudged && declared > 0 && shown < m_timing.minimumShare * declared;
        m_slowWindows = slow ? m_slowWindows + 1 : 0;
        if (slow && m_slowWindows >= m_timing.slowWindows)
            struggle = QStringLiteral("showed %1 of its %2 pictures a second")
                           .arg(shown, 0, 'f', 1)
                           .arg(declared, 0, 'f', 1);
        startWindow(now, true);
    }
    if (!struggle.isEmpty() && m_neighboursWanted)
        suspend(struggle, now);
}

void NeighbourGuard::suspend(const QString &why, std::chrono::milliseconds now)
{
    const std::chrono::milliseconds pause = m_backoff.next();
    // The state changes before the signal goes out, so that a listener asking suspended() gets the
    // new answer.
    m_suspended = true;
    ++m_suspensions;
    m_resumeAt = now + pause;
    Log::record(QStringLiteral("Playing channel %1: the channels beside it are not prepared for %2 s, so that it "
                               "gets the whole link")
                    .arg(why)
                    .arg(pause.count() / 1000.0));
    emit suspendedChanged();
}

#include "moc_neighbour_guard.cpp"
