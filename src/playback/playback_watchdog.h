#pragma once

#include "live/reconnect_backoff.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

class MediaPlayer;

// How long the watchdog waits: between attempts, and for the stream.
struct PlaybackWatchdogTiming {
    // For a stream that broke off: quick, so that the picture is back
    // within a few seconds of the server's return.
    ReconnectBackoff::Delays reopenDelays = ReconnectBackoff::defaultDelays();
    // A stream that delivered and delivers nothing for this long is stuck.
    std::chrono::milliseconds stallTimeout{4000};
    // For a server that is there and refuses the stream: longer and longer.
    ReconnectBackoff::Delays refusedDelays = defaultRefusedDelays();

    static ReconnectBackoff::Delays defaultRefusedDelays()
    {
        using namespace std::chrono_literals;
        return {2s, 5s, 10s, 20s, 40s, 60s};
    }
};

// Brings the playing channel back when its stream breaks off: it ends,
// fails, or stops delivering (the player's stream progress stands still;
// the frozen picture the engine keeps redrawing does not count). It is
// opened again with back-off for as long as it is the channel watched;
// watching another one, or nothing, cancels the attempts. The frozen picture
// may stay until the new one comes. While the server refuses the stream
// (MediaPlayer::refusal()), the waits grow to a minute. It logs the first
// fault, each change of its reason and the stream's return, not every
// attempt.
//
// A stream that never delivered (one still opening) is judged by its end or
// failure only.
class PlaybackWatchdog : public QObject {
    Q_OBJECT
public:
    using Timing = PlaybackWatchdogTiming;

    PlaybackWatchdog(MediaPlayer &player, Timing timing, QObject *parent = nullptr);

    // The stream of `name` was just opened; `reopen` opens it again.
    void watch(const QString &name, std::function<void()> reopen);
    void cancel();

    // Attempts since the stream last delivered.
    int attempts() const { return m_backoff.attempt() + m_refusedBackoff.attempt(); }

private:
    void onFault(const QString &why, bool refused = false);
    void checkProgress();
    void reopenNow();
    quint64 progress() const;

    QPointer<MediaPlayer> m_player; // may go first
    const Timing m_timing;
    ReconnectBackoff m_backoff;
    ReconnectBackoff m_refusedBackoff;
    QTimer m_progressCheck;
    QTimer m_retry;
    QString m_name;
    std::function<void()> m_reopen;
    quint64 m_progressSeen = 0;
    bool m_delivered = false;
    QString m_lastFault; // logged; empty while the stream delivers
};
