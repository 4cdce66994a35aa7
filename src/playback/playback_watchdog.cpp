/*
 * Turns a broken stream into timed attempts to open it again. The player's signals and the
 * periodic progress check both lead to onFault(), which picks a wait and starts the single-shot
 * m_retry; its timeout runs the callback given to watch(). While m_retry runs, further faults are
 * ignored, so one break leads to one attempt at a time. Progress seen after that resets both
 * back-offs.
 */
#include "playback/playback_watchdog.h"

#include "media/media_player.h"
#include "platform/log.h"
#include "platform/log_safe.h"

PlaybackWatchdog::PlaybackWatchdog(MediaPlayer &player, Timing timing, QObject *parent)
    : QObject(parent), m_player(&player), m_timing(std::move(timing)), m_backoff(m_timing.reopenDelays),
      m_refusedBackoff(m_timing.refusedDelays)
{
    // The check compares two readings one stall time apart, so with 4000 ms a stream that stops
    // just after a reading is found stuck almost 8 s later, at the second reading after it.
    m_progressCheck.setInterval(m_timing.stallTimeout);
    m_retry.setSingleShot(true);
    connect(&m_progressCheck, &QTimer::timeout, this, &PlaybackWatchdog::checkProgress);
    connect(&m_retry, &QTimer::timeout, this, &PlaybackWatchdog::reopenNow);
    connect(&player, &MediaPlayer::errorOccurred, this, [this] {
        const QString refusal = m_player ? m_player->refusal() : QString();
        onFault(refusal.isEmpty() ? QStringLiteral("failed") : QStringLiteral("was refused (%1)").arg(refusal),
                !refusal.isEmpty());
    });
    connect(&player, &MediaPlayer::ended, this, [this] { onFault(QStringLiteral("ended")); });
}

void PlaybackWatchdog::watch(const QString &name, std::function<void()> reopen)
{
    // Drops the previous channel's pending attempt and back-off first; otherwise its retry would
    // fire for the new channel.
    cancel();
    m_reopen = std::move(reopen);
    m_name = LogSafe::outsideText(name); // the guide's text
    m_progressSeen = progress();
    m_progressCheck.start();
}

void PlaybackWatchdog::cancel()
{
    m_reopen = nullptr;
    m_retry.stop();
    m_progressCheck.stop();
    m_backoff.reset();
    m_refusedBackoff.reset();
    m_delivered = false;
    m_lastFault.clear();
}

void PlaybackWatchdog::checkProgress()
{
    // The check timer keeps running during a wait, when standing still is expected and an attempt
    // is already due.
    if (!m_player || m_retry.isActive())
        return;
    const quint64 now = progress();
    if (now != m_progressSeen) {
        m_progressSeen = now;
        m_delivered = true;
        if (!m_lastFault.isEmpty()) {
            // Logged before the resets below, since attempts() reads the two back-offs.
            Log::record(QStringLiteral("Stream of channel \"%1\" plays again after %2 attempts").arg(m_name).arg(attempts()));
            m_lastFault.clear();
        }
        // The stream is back: a later break starts at the short waits again.
        m_backoff.reset();
        m_refusedBackoff.reset();
        return;
    }
    // m_delivered survives a reopening and is cleared only by cancel(), so a reopened stream that
    // stays silent counts as stuck and is tried again.
    if (m_delivered)
        onFault(QStringLiteral("delivered nothing for %1 ms").arg(m_timing.stallTimeout.count()));
}

void PlaybackWatchdog::onFault(const QString &why, bool refused)
{
    if (!m_reopen || m_retry.isActive())
        return;
    // Each kind of fault moves on its own back-off: by default, refusals wait 2 s, 5 s, 10 s and
    // so on, without lengthening the waits after a plain break.
    const auto delay = refused ? m_refusedBackoff.next() : m_backoff.next();
    if (why != m_lastFault) {
        Log::record(QStringLiteral("Stream of channel \"%1\" %2: opening it again in %3 ms (attempt %4), and again "
                                   "with back-off while the reason stays")
                        .arg(m_name, why)
                        .arg(delay.count())
                        .arg(attempts()));
        m_lastFault = why;
    }
    m_retry.start(delay);
}

void PlaybackWatchdog::reopenNow()
{
    if (!m_reopen || !m_player)
        return;
    m_reopen();
    m_progressSeen = progress(); // the new stream's, so that only its own bytes count
    m_progressCheck.start();     // it gets the whole stall time to deliver
}

quint64 PlaybackWatchdog::progress() const
{
    return m_player ? m_player->streamProgress() : 0;
}

#include "moc_playback_watchdog.cpp"
