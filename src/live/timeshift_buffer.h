#pragma once

#include "live/stream_clock.h"
#include "live/timeshift_catalogue.h"
#include "live/timeshift_index_file.h"
#include "live/timeshift_reader.h"
#include "live/ts_stream_index.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// How much a time-shift buffer keeps; the smallest of the three caps wins.
struct TimeshiftLimits {
    std::chrono::milliseconds length = std::chrono::minutes(60);
    qint64 maxBytes = qint64(4) << 30;
    qint64 minFreeBytes = qint64(2) << 30; // left free on the buffer's disk
    // A segment closes at the first key frame after it holds this much or
    // this long. The caps are kept by deleting whole segments, so what is
    // kept lies within a segment of each cap: the size is taken as at most
    // a sixteenth of maxBytes, the length as at most an eighth of length.
    // 8 MiB or 10 s: at 8 Mbit/s about 8 s, 450 files for an hour; a
    // damaged file loses at most that.
    qint64 segmentBytes = qint64(8) << 20;
    std::chrono::milliseconds segmentLength = std::chrono::seconds(10);
    // Bytes waiting for the writer thread; more is dropped (a gap).
    qint64 queueBytes = qint64(16) << 20;
    // The disk's free space is read again after this much was written (its
    // reading costs more than a write); in between, the writes are counted.
    qint64 freeSpaceCheckBytes = qint64(1) << 20;
};

// The last hour (or what the caps allow) of one channel on disk, to pause
// and rewind live TV: fed the channel's transport packets as they arrive,
// it writes them to segment files in a folder of its own with an index of
// their random-access points, and hands out readers from any moment kept.
//
// append() never blocks on the disk: a writer thread takes the bytes from a
// bounded queue. When the queue is full (the disk does not keep up) the
// bytes are dropped, the gap is counted (the first with a log line), and the
// buffer continues at the next key frame in a new segment. A write that fails (disk
// full, no permission, the folder gone) or a disk whose free space falls
// below the minimum with nothing left to delete ends the buffer with one
// log line: it takes no more bytes, its readers end after what was written,
// and the caller goes on. Destroying it removes its folder.
//
// Segments start with copies of the PAT and PMT in force and then a key
// frame, so that each is readable on its own; the oldest segment goes first.
class TimeshiftBuffer {
public:
    using WallClock = std::function<qint64()>;                // ms since the epoch
    using FreeSpace = std::function<qint64(const QString &)>; // bytes free on the disk of a folder, < 0: unknown

    static qint64 systemWallClock();
    static qint64 storageFreeSpace(const QString &folder);

    // Creates a folder of its own in `parent` (which it creates too).
    TimeshiftBuffer(const QString &parent, TimeshiftLimits limits, WallClock clock = systemWallClock,
                    FreeSpace freeSpace = storageFreeSpace);
    ~TimeshiftBuffer();
    TimeshiftBuffer(const TimeshiftBuffer &) = delete;
    TimeshiftBuffer &operator=(const TimeshiftBuffer &) = delete;

    // Source thread: whole transport packets (chunks of any size are taken).
    void append(QByteArrayView bytes);
    // Source thread: the connection broke; what follows is a new stream.
    void restart();
    // Source thread: no more bytes will come (the channel stopped). What was
    // appended is written; readers end after it.
    void finish();

    std::shared_ptr<TimeshiftReader> openReader(TimeshiftMoment moment) const;
    std::shared_ptr<const TimeshiftCatalogue> catalogue() const { return m_catalogue; }
    QString folder() const { return m_catalogue->folder(); }
    // A write failed or the disk is too full: no more bytes are taken.
    bool hasEnded() const;
    // Times bytes were lost: a full queue, a restart.
    int gaps() const;
    // Waits until the writer has handled every byte appended so far (tests, benchmarks).
    void waitUntilWritten();

private:
    struct Item {
        enum Kind { Bytes, Restart, Overflow, Finish } kind = Bytes;
        QByteArray bytes;
    };

    void run();
    void handle(const Item &item);
    void takePacket(QByteArrayView packet, TsStreamIndex::PacketKind kind);
    bool startSegment(qint64 time, qint64 wallMs);
    void closeSegment();
    bool commit();
    bool makeRoom(qint64 bytes);
    void removeOldest();
    void fail(const QString &why);

    const TimeshiftLimits m_limits;
    const WallClock m_clock;
    const FreeSpace m_freeSpace;
    std::shared_ptr<TimeshiftCatalogue> m_catalogue;

    mutable std::mutex m_mutex;
    std::condition_variable m_queued;
    std::condition_variable m_drained;
    std::deque<Item> m_queue;
    qint64 m_queueBytes = 0;
    bool m_overflowQueued = false; // a gap waits in the queue: later drops add none
    bool m_busy = false;      // the writer handles an item
    bool m_stopping = false;
    bool m_ended = false;
    int m_gaps = 0;

    // The writer thread only.
    bool m_failed = false;
    bool m_overflowLogged = false;
    TsStreamIndex m_index;
    StreamClock m_streamClock;
    bool m_hasTime = false;
    bool m_afterGap = false;
    bool m_writing = false; // in a segment (after its key frame)
    TimeshiftSegment m_segment;
    QFile m_data;
    QFile m_points;
    QByteArray m_unwritten;     // packets for the data file
    QByteArray m_unwrittenIndex; // records for the index file
    qint64 m_patOffset = -1;
    qint64 m_pmtOffset = -1;
    qint64 m_lastPointTime = 0;
    qint64 m_nextNumber = 0;
    qint64 m_freeEstimate = -1; // free space at the last reading less what was written since
    qint64 m_writtenSinceReading = 0;

    std::thread m_writer; // last: starts when everything else is there
};
