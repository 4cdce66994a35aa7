/*
 * Opens the playing stream again when it fails, ends or stops showing new pictures. The player's
 * signals and the periodic checkPictures() all lead to onFault(), which starts a single-shot wait,
 * after which reopenNow() runs the callback given to watch(). cancel() ends the watching and
 * clears any pending retry.
 */
#include "media/playback_watchdog.h"

#include "media/media_player.h"
#include "media/video_frame_source.h"
#include "platform/log.h"

PlaybackWatchdog::PlaybackWatchdog(MediaPlayer &player, Timing timing, QObject *parent)
    : QObject(parent), m_player(&player), m_timing(std::move(timing)), m_backoff(m_timing.reopenDelays)
{
    // Counts are compared one whole interval apart, so a freeze is noticed after one to two
    // intervals: with 5 s, a last picture at 1 s is seen at 5 s and the stall at 10 s.
    m_pictureCheck.setInterval(m_timing.stallTimeout);
    m_retry.setSingleShot(true);
    connect(&m_pictureCheck, &QTimer::timeout, this, &PlaybackWatchdog::checkPictures);
    connect(&m_retry, &QTimer::timeout, this, &PlaybackWatchdog::reopenNow);
    connect(&player, &MediaPlayer::errorOccurred, this, [this] { onFault(QStringLiteral("failed")); });
    connect(&player, &MediaPlayer::ended, this, [this] { onFault(QStringLiteral("ended")); });
}

void PlaybackWatchdog::watch(const QString &name, std::function<void()> reopen)
{
    // Must come first, as it clears m_reopen and stops the timers that are set up below.
    cancel();
    m_name = name;
    m_reopen = std::move(reopen);
    m_framesSeen = framesShown();
    m_pictureCheck.start();
}

void PlaybackWatchdog::cancel()
{
    m_reopen = nullptr;
    m_retry.stop();
    m_pictureCheck.stop();
    m_backoff.reset();
    m_showedPictures = false;
}

void PlaybackWatchdog::checkPictures()
{
    if (!m_player || !m_player->frameSource() || m_retry.isActive())
        return;
    const quint64 now = framesShown();
    if (now != m_framesSeen) {
        m_framesSeen = now;
        m_showedPictures = true;
        m_backoff.reset(); // the stream is back: a later break starts at the short waits again
        return;
    }
    if (m_showedPictures)
        onFault(QStringLiteral("showed no new picture for %1 ms").arg(m_timing.stallTimeout.count()));
}

void PlaybackWatchdog::onFault(const QString &why)
{
    // A fault during the wait is ignored, so an error followed by an end costs one attempt, not
    // two.
    if (!m_reopen || m_retry.isActive())
        return;
    const auto delay = m_backoff.next();
    Log::record(QStringLiteral("Stream of channel \"%1\" %2: opening it again in %3 ms (attempt %4)")
                    .arg(m_name, why)
                    .arg(delay.count())
                    .arg(m_backoff.attempt()));
    m_retry.start(delay);
}

void PlaybackWatchdog::reopenNow()
{
    if (!m_reopen || !m_player)
        return;
    // Taken afresh, so that pictures shown during the wait do not count as the reopened stream's.
    m_framesSeen = framesShown();
    m_pictureCheck.start(); // the reopened stream gets the whole stall time for its first picture
    m_reopen();
}

quint64 PlaybackWatchdog::framesShown() const
{
    VideoFrameSource *frames = m_player ? m_player->frameSource() : nullptr;
    return frames ? frames->framesDisplayed() : 0;
}
