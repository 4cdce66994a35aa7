/*
 * Queues stream chunks between a source and one player whose read() blocks until there is
 * something to return. push() and continueAtKeyFrame() fill the queue and read() drains it, with
 * one mutex over the shared state. When the backlog would pass m_cap, push() drops it and sets
 * m_needsKeyFrame, which turns away later pushes until continueAtKeyFrame() brings chunks that
 * fit.
 */
#include "live/key_frame_reader.h"

#include <algorithm>
#include <cstring>

KeyFrameReader::KeyFrameReader(qsizetype backlogCap) : m_cap(backlogCap) {}

qint64 KeyFrameReader::read(char *buffer, qint64 maxSize)
{
    std::unique_lock lock(m_mutex);
    m_waiting = true;
    m_arrived.wait(lock, [this] { return m_cancelled || m_ended || m_queued > 0; });
    m_waiting = false;
    if (m_cancelled)
        return 0;
    qint64 copied = 0;
    while (copied < maxSize && !m_queue.empty()) {
        const QByteArray &front = m_queue.front();
        // Stops at the end of the chunk or of the buffer: a 376-byte chunk read with maxSize 200
        // gives 200 bytes, and the next such call takes the other 176 and removes the chunk.
        const qint64 n = std::min<qint64>(maxSize - copied, front.size() - m_frontOffset);
        std::memcpy(buffer + copied, front.constData() + m_frontOffset, size_t(n));
        copied += n;
        m_frontOffset += n;
        if (m_frontOffset == front.size()) {
            m_queue.pop_front();
            m_frontOffset = 0;
        }
    }
    m_queued -= copied;
    // Not reset when the backlog is dropped: its remainder by PacketSize tells how far into a
    // packet the player is.
    m_delivered += copied;
    return copied;
}

void KeyFrameReader::cancel()
{
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        clearLocked();
    }
    m_arrived.notify_all();
}

bool KeyFrameReader::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

bool KeyFrameReader::isWaiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

qint64 KeyFrameReader::bytesDelivered() const
{
    std::lock_guard lock(m_mutex);
    return m_delivered;
}

qsizetype KeyFrameReader::available() const
{
    std::lock_guard lock(m_mutex);
    return m_queued;
}

int KeyFrameReader::skips() const
{
    std::lock_guard lock(m_mutex);
    return m_skips;
}

void KeyFrameReader::push(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled || m_ended || m_needsKeyFrame)
            return;
        if (m_queued + bytes.size() > m_cap) {
            // The player stalls: rather a jump to the next key frame than
            // an unbounded queue.
            dropBacklogLocked();
            m_needsKeyFrame = true;
            ++m_skips;
            return;
        }
        m_queue.push_back(bytes);
        m_queued += bytes.size();
    }
    m_arrived.notify_all();
}

void KeyFrameReader::continueAtKeyFrame(const QList<QByteArray> &chunks)
{
    qsizetype size = 0;
    for (const QByteArray &chunk : chunks)
        size += chunk.size();
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled || m_ended)
            return;
        // With the rest of a begun packet in front, the bound must still hold.
        if (size + beganPacketRestLocked() > m_cap) {
            m_needsKeyFrame = true;
            return;
        }
        // After a drop at most the begun packet's rest stays queued, and the check above made sure
        // that it fits together with the new chunks.
        if (m_queued + size > m_cap)
            dropBacklogLocked();
        m_needsKeyFrame = false;
        for (const QByteArray &chunk : chunks) {
            if (chunk.isEmpty())
                continue;
            m_queue.push_back(chunk);
            m_queued += chunk.size();
        }
    }
    m_arrived.notify_all();
}

void KeyFrameReader::waitForKeyFrame()
{
    std::lock_guard lock(m_mutex);
    m_needsKeyFrame = true; // what is queued still plays out
}

bool KeyFrameReader::needsKeyFrame() const
{
    std::lock_guard lock(m_mutex);
    return m_needsKeyFrame;
}

void KeyFrameReader::end()
{
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_arrived.notify_all();
}

// What is handed out began with a whole packet, and every chunk is whole
// packets or the rest of one: a packet the player has begun ends in the
// front chunk.
qsizetype KeyFrameReader::beganPacketRestLocked() const
{
    // After 200 delivered bytes, 200 % 188 is 12, so 176 are left of the begun packet. The outer
    // modulo turns 188 into 0 when the count stands at a packet boundary, such as 376.
    return m_queue.empty() ? 0 : (PacketSize - m_delivered % PacketSize) % PacketSize;
}

void KeyFrameReader::dropBacklogLocked()
{
    // Cut out before clearLocked(), which resets the offset used here. Between packets the length
    // is 0 and nothing is queued again.
    const QByteArray rest = m_queue.empty() ? QByteArray() : m_queue.front().mid(m_frontOffset, beganPacketRestLocked());
    clearLocked();
    if (!rest.isEmpty()) {
        m_queue.push_back(rest);
        m_queued = rest.size();
    }
}

void KeyFrameReader::clearLocked()
{
    m_queue.clear();
    m_frontOffset = 0;
    m_queued = 0;
}
