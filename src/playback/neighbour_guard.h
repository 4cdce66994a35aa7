#pragma once

#include "live/reconnect_backoff.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

// How the guard judges the playing channel and how long it holds the
// neighbours back.
struct NeighbourGuardTiming {
    using Clock = std::function<std::chrono::milliseconds()>;
    static std::chrono::milliseconds steadyNow()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }

    // How often the playing channel's picture count is looked at.
    std::chrono::milliseconds checkInterval{250};
    // A channel that brought pictures and brings none for this long
    // struggles: at 25 or 50 frames a second that is a freeze a viewer sees.
    std::chrono::milliseconds stallTimeout{1000};
    // So does one that brings less than this share of the pictures its
    // stream declares, over slowWindows windows of this length in a row (the
    // first window after its first picture, while the engine settles, is not
    // judged). A starved stream shows this first: its pictures come no
    // faster than its bytes. One slow window alone is a hiccup (a jump in
    // the stream's clock holds the picture for most of a second).
    std::chrono::milliseconds rateWindow{2000};
    double minimumShare = 0.8;
    int slowWindows = 2;
    // The neighbours' pauses, one after another while the struggle returns.
    ReconnectBackoff::Delays suspensions = defaultSuspensions();
    // Preparing this long with no struggle starts the pauses at the first again.
    std::chrono::milliseconds settleTime{std::chrono::minutes(5)};
    Clock now = steadyNow;

    static ReconnectBackoff::Delays defaultSuspensions()
    {
        using namespace std::chrono_literals;
        return {30s, 60s, 120s, 240s, 300s};
    }
};

// Keeps the prepared neighbours from starving the playing channel on a link
// too small for all of them: every prepared channel is a whole stream, and
// TCP shares the link evenly between them, so the one that is watched gets
// too little and freezes.
//
// It watches the pictures the playing stream brings: a playing channel that
// has brought pictures and then brings none for stallTimeout, or far fewer
// than its stream's picture rate, struggles. The count is the decoder's
// (MediaPlayer::picturesDecoded), not the pictures displayed: the engine
// draws a frozen picture again about 12 times a second, which would hide a
// freeze and make up for missing pictures, and a still scene's new pictures
// look like its last, which only the decoder tells apart. This works for a
// channel played by its address (the engine's own connection, whose bytes
// are not seen here) as for one played from its cache, and is never set off
// by a channel without pictures (radio). Then, while neighbours are being
// prepared, it suspends them (their connections end) for the next pause of
// the back-off and says so in one log line; preparing resumes after it.
class NeighbourGuard : public QObject {
    Q_OBJECT
public:
    using Timing = NeighbourGuardTiming;
    // Pictures the playing stream has brought so far, counting up; a new
    // or reopened stream may count from 0 again.
    using FrameCount = std::function<quint64()>;
    // The pictures a second its stream declares; 0 while unknown.
    using FrameRate = std::function<double()>;

    NeighbourGuard(FrameCount picturesBrought, FrameRate declaredRate, Timing timing, QObject *parent = nullptr);

    // A new stream plays: it is judged from its first picture on.
    void watch();
    // Nothing plays.
    void cancel();
    // Whether neighbours would be prepared now (none on a one-channel list,
    // with the setting 0, or for HLS neighbours): only those are suspended.
    void setNeighboursWanted(bool wanted);

    bool suspended() const { return m_suspended; }
    // Suspensions so far.
    int suspensions() const { return m_suspensions; }

    // Looks at the picture count and the clock; the timer calls it every
    // checkInterval.
    void check();

signals:
    // Suspended or resumed: the neighbours are to be connected or ended.
    void suspendedChanged();

private:
    void suspend(const QString &why, std::chrono::milliseconds now);
    void startWindow(std::chrono::milliseconds now, bool judged);
    // The pictures brought in all, across streams whose counts start again.
    quint64 readPictures();

    const FrameCount m_picturesBrought;
    const FrameRate m_declaredRate;
    const Timing m_timing;
    ReconnectBackoff m_backoff;
    QTimer m_checks;
    bool m_watching = false;
    bool m_showedPictures = false; // since watch()
    bool m_neighboursWanted = false;
    bool m_suspended = false;
    int m_suspensions = 0;
    quint64 m_lastCount = 0; // the count as last read
    quint64 m_pictures = 0;  // in all, as readPictures() adds them up
    quint64 m_frames = 0;    // in all at the latest new picture
    std::chrono::milliseconds m_lastPictureAt{0};
    std::chrono::milliseconds m_windowStart{0};
    quint64 m_windowFrames = 0;
    bool m_windowJudged = false;
    int m_slowWindows = 0; // in a row
    std::chrono::milliseconds m_resumeAt{0};
    std::chrono::milliseconds m_preparingSince{0};
};
