#pragma once

#include <QByteArray>
#include <QList>

#include <condition_variable>
#include <deque>
#include <mutex>

// One player's view of a prepared stream: the bytes from a key frame on,
// then the live bytes as the source delivers them, read at the player's own
// pace on the engine's input thread.
//
// The bytes it waits to hand over are bounded: a player that falls more
// than the bound behind loses them and continues at the next key frame, so
// it never decodes a broken picture and memory stays bounded. What it hands
// over is whole transport packets: a packet the player has begun to read is
// finished before a skip.
class KeyFrameReader {
public:
    static constexpr qsizetype PacketSize = 188;

    explicit KeyFrameReader(qsizetype backlogCap);

    // Player side. Blocks until bytes are there; 0 once cancelled, or once
    // the source has ended and everything was read.
    qint64 read(char *buffer, qint64 maxSize);
    // Any thread: a waiting read returns at once, and every later one too.
    void cancel();
    bool isCancelled() const;
    // A read is blocked until bytes arrive.
    bool isWaiting() const;
    qint64 bytesDelivered() const;
    // Bytes a read would get now without waiting.
    qsizetype available() const;
    // How often the reader fell behind and skipped to a key frame.
    int skips() const;

    // Source side.
    void push(const QByteArray &bytes);
    // Continues with these bytes (the tables, then a key frame) after what
    // still waits, or instead of it when both would not fit the bound.
    // Bytes that alone exceed the bound are not taken: the reader waits for
    // the next key frame. The chunks are whole packets.
    void continueAtKeyFrame(const QList<QByteArray> &chunks);
    // The bytes that follow belong to a new stream: continue at its next key frame.
    void waitForKeyFrame();
    bool needsKeyFrame() const;
    // No more bytes will come.
    void end();

private:
    void clearLocked();
    // Drops what waits but the rest of a packet the player has begun.
    void dropBacklogLocked();
    qsizetype beganPacketRestLocked() const;

    const qsizetype m_cap;
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<QByteArray> m_queue;
    qsizetype m_frontOffset = 0; // bytes of the first chunk already read
    qsizetype m_queued = 0;      // unread bytes
    qint64 m_delivered = 0;
    int m_skips = 0;
    bool m_needsKeyFrame = false;
    bool m_waiting = false;
    bool m_cancelled = false;
    bool m_ended = false;
};
