#pragma once

#include "live/timeshift_catalogue.h"
#include "live/timeshift_index_file.h"

#include <QByteArray>
#include <QFile>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

// Where a reader of the time-shift buffer starts.
struct TimeshiftMoment {
    enum class From { StreamTime, Oldest };
    From from = From::Oldest;
    qint64 ms = 0;

    // On the buffer's stream time line (TimeshiftSegment's times / 90).
    static TimeshiftMoment streamTime(qint64 ms) { return {From::StreamTime, ms}; }
    // This far after the oldest moment kept.
    static TimeshiftMoment fromOldest(qint64 ms) { return {From::Oldest, ms}; }
    // The newest key frame.
    static TimeshiftMoment live() { return {From::StreamTime, std::numeric_limits<qint64>::max() / 90}; }
};

// A player's byte stream out of a time-shift buffer: the PAT and PMT in force
// at the key frame at or before the asked moment, that key frame, and the
// stream from there on through the segments; at the newest byte it waits
// for the writer. Read and cancelled like KeyFrameReader, on the engine's
// input thread.
//
// A jump lands on the key frame at or before its target: it starts at most
// one key-frame interval early (key frames less than 250 ms apart are not
// all indexed: then less than 0.5 s). A moment older than the buffer starts at its oldest
// key frame, a newer one at the newest. Bytes that are not packets (a
// damaged segment) make it continue at the next random-access point after
// them, a segment shorter than published (truncated) at the next segment,
// a position that fell out of the buffer at the oldest key frame kept; each
// is a skip, and every continuation starts with the tables and a key frame.
class TimeshiftReader {
public:
    static constexpr qsizetype PacketSize = 188;

    TimeshiftReader(std::shared_ptr<const TimeshiftCatalogue> catalogue, TimeshiftMoment moment);

    // Blocks until bytes are there; 0 once cancelled, or once the buffer
    // has ended and everything was read.
    qint64 read(char *buffer, qint64 maxSize);
    // Any thread: a waiting read returns at once, and every later one too.
    void cancel();
    bool isCancelled() const { return m_cancelled.load(); }
    // A read is blocked until bytes arrive.
    bool isWaiting() const { return m_waiting.load(); }
    qint64 bytesDelivered() const { return m_delivered.load(); }
    // Bytes a read would get now without waiting (an estimate from the last read).
    qsizetype available() const { return qsizetype(m_available.load()); }
    // Continuations after damage, truncation or a position that fell out.
    int skips() const { return m_skips.load(); }
    // The point the stream started at, once the first read has found it.
    std::optional<TimeshiftPoint> startPoint() const;

private:
    enum class Step { Filled, Wait, Ended };
    Step fill();
    bool join(qint64 firstSegment, std::optional<qint64> target, qint64 afterOffset);
    bool tryPoint(const TimeshiftSegment &segment, const TimeshiftPoint &point);
    QList<TimeshiftPoint> pointsOf(const TimeshiftSegment &segment) const;
    bool openSegment(qint64 number);
    void skipAfterDamage(qint64 offset);

    const std::shared_ptr<const TimeshiftCatalogue> m_catalogue;
    const TimeshiftMoment m_moment;

    // The engine's input thread only.
    bool m_joined = false;
    bool m_targetResolved = false;
    qint64 m_segment = -1;  // being read, or (not joined) where joining goes on
    qint64 m_position = 0;  // next byte of it to read
    qint64 m_joinAfter = -1; // not joined: key frames at or before this offset were tried
    qint64 m_waitBytes = 0;
    QFile m_file;
    qint64 m_fileNumber = -1;
    QByteArray m_pending;
    qsizetype m_pendingAt = 0;

    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_waiting{false};
    std::atomic<qint64> m_delivered{0};
    std::atomic<qint64> m_available{0};
    std::atomic<int> m_skips{0};
    mutable std::mutex m_startMutex;
    std::optional<TimeshiftPoint> m_start;
};
