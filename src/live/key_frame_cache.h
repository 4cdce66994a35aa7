#pragma once

#include "live/key_frame_reader.h"
#include "live/ts_stream_index.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// Keeps an MPEG-TS channel ready to show at once: its bytes from the latest
// key frame on, with the latest PAT and PMT to put in front, so a player
// that opens it decodes a picture straight away instead of waiting for the
// next key frame.
//
// What it holds never exceeds its limit: twice the bytes between the
// stream's last two key frames, at least FloorBytes, at most the cap (the
// cap until two key frames were seen). When the stream brings no key frame
// within the limit, it holds nothing and is not servable until the next
// one; the distance measured then raises the limit for the key frames that
// follow.
//
// Written by one source thread (append, restart); readers are opened and
// read from any thread.
class KeyFrameCache {
public:
    // 8 MiB: a 2 s GOP of an 8 Mbit/s HD channel is 2 MB, so this keeps
    // GOPs of up to about 8 s at that rate, or 2 s at 32 Mbit/s.
    static constexpr qsizetype DefaultCapBytes = 8 * 1024 * 1024;
    // A GOP grows with what the picture shows: twice the last one leaves
    // room for that.
    static constexpr int DistanceMargin = 2;
    // The limit is never smaller: a few hundred kilobytes of SD or radio-like
    // GOPs cost little and never overflow on a small change.
    static constexpr qsizetype DefaultFloorBytes = 512 * 1024;

    explicit KeyFrameCache(qsizetype capBytes = DefaultCapBytes, qsizetype floorBytes = DefaultFloorBytes);
    // Readers still open get no more bytes: they end once read out.
    ~KeyFrameCache();
    KeyFrameCache(const KeyFrameCache &) = delete;
    KeyFrameCache &operator=(const KeyFrameCache &) = delete;

    // Source thread: stream bytes in chunks of any size.
    void append(QByteArrayView bytes);
    // Source thread: the connection broke; what follows is a new stream
    // joined somewhere in its middle. Open readers continue at its next
    // key frame.
    void restart();

    // A reader would start with the tables and a key frame.
    bool servable() const;
    // Tables and stream bytes held, never above limitBytes().
    qsizetype bytesHeld() const;
    qsizetype capBytes() const { return m_cap; }
    // What it may hold now, from the measured key-frame distance.
    qsizetype limitBytes() const;
    // Bytes from the key frame before the latest to the latest; 0 until two were seen.
    qsizetype keyFrameDistance() const;
    // Times the stream went past the limit without a key frame.
    int overflows() const;
    // Stream bytes given to append() so far: what keeping it costs the link.
    qint64 bytesReceived() const { return m_bytesReceived.load(std::memory_order_relaxed); }
    // Whole packets found in them so far: garbage and a trickle of bytes
    // do not count.
    qint64 packetsReceived() const { return m_packetsReceived.load(std::memory_order_relaxed); }
    TsStreamIndex::StreamType videoStreamType() const { return m_videoType.load(); }

    // The tables, the bytes from the latest key frame on, then the live
    // bytes; null when not servable (open the address instead).
    std::shared_ptr<KeyFrameReader> openReader();

private:
    bool servableLocked() const;
    qsizetype heldLocked() const;
    void keepLocked(const QByteArray &batch);

    const qsizetype m_cap;
    const qsizetype m_floor;
    // Small batches (a packet per TCP segment) are kept together in chunks
    // of about this size: a chunk of its own each would cost a third more
    // than the bytes.
    const qsizetype m_chunkSize;
    TsStreamIndex m_index; // source thread only
    // Source thread only: bytes since the latest key frame, -1 before one.
    qsizetype m_sinceKeyFrame = -1;
    std::atomic<TsStreamIndex::StreamType> m_videoType{TsStreamIndex::None};
    std::atomic<qint64> m_bytesReceived{0};
    std::atomic<qint64> m_packetsReceived{0};

    mutable std::mutex m_mutex;
    QByteArray m_tables;        // latest PAT and PMT packets
    QList<QByteArray> m_chunks; // from the latest key frame on
    qsizetype m_chunkBytes = 0;
    bool m_hasKeyFrame = false;
    qsizetype m_distance = 0;
    qsizetype m_limit;
    int m_overflows = 0;
    std::vector<std::weak_ptr<KeyFrameReader>> m_readers;
};
