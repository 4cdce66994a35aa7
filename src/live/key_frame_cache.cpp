/*
 * Holds a transport stream from its latest key frame on, so that a new reader can begin with a
 * picture at once. append() sorts incoming bytes into packets, updates the held chunks and passes
 * the same batch to the open readers; openReader() starts a reader from the tables and chunks
 * held. The mutex guards what readers' threads may ask for, but the packet index and the running
 * distance are used outside it, so append() and restart() must not overlap.
 */
#include "live/key_frame_cache.h"

#include <algorithm>

// The floor is lowered to the cap because std::clamp needs ordered bounds. Chunks are a sixteenth
// of the cap within 4 to 64 KiB: a cap of 512 KiB gives 32 KiB. The limit stays at the cap until a
// distance is measured.
KeyFrameCache::KeyFrameCache(qsizetype capBytes, qsizetype floorBytes)
    : m_cap(capBytes), m_floor(std::min(floorBytes, capBytes)),
      m_chunkSize(std::clamp<qsizetype>(capBytes / 16, 4 * 1024, 64 * 1024)), m_limit(capBytes)
{
}

KeyFrameCache::~KeyFrameCache()
{
    std::lock_guard lock(m_mutex);
    for (const auto &weak : m_readers)
        if (auto reader = weak.lock())
            reader->end();
}

void KeyFrameCache::append(QByteArrayView bytes)
{
    m_bytesReceived.fetch_add(bytes.size(), std::memory_order_relaxed);
    // Parsing and copying happen outside the lock; readers wait only for
    // the bookkeeping below.
    QByteArray batch;
    batch.reserve(bytes.size());
    // Offset in the batch, not in the incoming bytes; with several key frames the last one wins.
    qsizetype keyFrameAt = -1;
    qsizetype distance = 0; // between the last two key frames in these bytes, 0 if none
    m_index.feed(bytes, [&](QByteArrayView packet, TsStreamIndex::PacketKind kind) {
        if (kind == TsStreamIndex::PacketKind::RandomAccess) {
            keyFrameAt = batch.size();
            if (m_sinceKeyFrame > 0)
                distance = m_sinceKeyFrame;
            m_sinceKeyFrame = 0;
        }
        // The key frame's own packet counts too: with 188-byte packets, key frames at packets 1
        // and 101 are 18800 bytes apart. A negative count means that there is no key frame to
        // measure from.
        if (m_sinceKeyFrame >= 0)
            m_sinceKeyFrame += packet.size();
        batch.append(packet.data(), packet.size());
    });
    if (batch.isEmpty())
        return;
    m_packetsReceived.fetch_add(batch.size() / TsStreamIndex::PacketSize, std::memory_order_relaxed);
    m_videoType = m_index.videoStreamType();
    const QByteArray pat = m_index.latestPat();
    const QByteArray pmt = m_index.latestPmt();
    // Both tables or none: a reader cannot find the video stream with only one of them, and empty
    // tables make the cache unservable.
    const QByteArray tables = pat.isEmpty() || pmt.isEmpty() ? QByteArray() : pat + pmt;
    const QByteArray fromKeyFrame = keyFrameAt >= 0 ? batch.sliced(keyFrameAt) : QByteArray();

    std::lock_guard lock(m_mutex);
    m_tables = tables;
    if (distance > 0) {
        m_distance = distance;
        m_limit = std::clamp(distance * DistanceMargin, m_floor, m_cap);
    }
    if (keyFrameAt >= 0) {
        // A new key frame replaces everything held. Packets before it in this batch are left out
        // here, but readers already under way still get them.
        m_chunks = {fromKeyFrame};
        m_chunkBytes = fromKeyFrame.size();
        m_hasKeyFrame = true;
    } else if (m_hasKeyFrame) {
        keepLocked(batch);
    }
    // The whole group goes, since a rest without its key frame could not start a reader. Nothing
    // is served until the next key frame arrives.
    if (m_hasKeyFrame && heldLocked() > m_limit) {
        m_chunks.clear();
        m_chunkBytes = 0;
        m_hasKeyFrame = false;
        ++m_overflows;
    }

    std::erase_if(m_readers, [](const std::weak_ptr<KeyFrameReader> &weak) {
        const auto reader = weak.lock();
        return !reader || reader->isCancelled();
    });
    for (const auto &weak : m_readers) {
        // Locked again because the last owner may have let go of the reader since the clean-up
        // above.
        const auto reader = weak.lock();
        if (!reader)
            continue;
        if (!reader->needsKeyFrame())
            reader->push(batch); // a reader that falls behind waits for a key frame
        // ... which this batch may bring.
        if (reader->needsKeyFrame() && keyFrameAt >= 0 && !tables.isEmpty())
            reader->continueAtKeyFrame({tables, fromKeyFrame});
    }
}

void KeyFrameCache::restart()
{
    m_index.resynchronise();
    m_sinceKeyFrame = -1; // the bytes before the break do not count towards a distance
    std::lock_guard lock(m_mutex);
    // Packets from before and after the break must not be joined in one group. The tables and the
    // measured limit stay, but openReader() returns null until a new key frame is held.
    m_chunks.clear();
    m_chunkBytes = 0;
    m_hasKeyFrame = false;
    for (const auto &weak : m_readers)
        if (auto reader = weak.lock())
            reader->waitForKeyFrame();
}

bool KeyFrameCache::servable() const
{
    std::lock_guard lock(m_mutex);
    return servableLocked();
}

qsizetype KeyFrameCache::bytesHeld() const
{
    std::lock_guard lock(m_mutex);
    return heldLocked();
}

qsizetype KeyFrameCache::limitBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_limit;
}

qsizetype KeyFrameCache::keyFrameDistance() const
{
    std::lock_guard lock(m_mutex);
    return m_distance;
}

int KeyFrameCache::overflows() const
{
    std::lock_guard lock(m_mutex);
    return m_overflows;
}

std::shared_ptr<KeyFrameReader> KeyFrameCache::openReader()
{
    std::lock_guard lock(m_mutex);
    if (!servableLocked())
        return nullptr;
    auto reader = std::make_shared<KeyFrameReader>(m_cap);
    QList<QByteArray> start{m_tables};
    start.append(m_chunks);
    reader->continueAtKeyFrame(start);
    // Registered under the same lock that copied the start, so the next batch follows on without a
    // gap or a repeat.
    m_readers.push_back(reader);
    return reader;
}

void KeyFrameCache::keepLocked(const QByteArray &batch)
{
    // Small batches are gathered so that the list stays short. With 32 KiB chunks, a last chunk of
    // 30 KiB and a batch of 4 KiB open a new chunk; a batch of 32 KiB or more becomes a chunk
    // itself, sharing its data instead of copying it.
    if (m_chunks.isEmpty() || m_chunks.last().size() + batch.size() > m_chunkSize) {
        if (batch.size() >= m_chunkSize) {
            m_chunks.append(batch);
            m_chunkBytes += batch.size();
            return;
        }
        QByteArray chunk;
        chunk.reserve(m_chunkSize);
        m_chunks.append(chunk);
    }
    m_chunks.last().append(batch); // a chunk a reader shares is copied once here
    m_chunkBytes += batch.size();
}

// The caller holds m_mutex, as for the other methods ending in Locked.
bool KeyFrameCache::servableLocked() const
{
    return m_hasKeyFrame && !m_tables.isEmpty() && m_chunkBytes > 0;
}

qsizetype KeyFrameCache::heldLocked() const
{
    // The tables count towards the limit as well, since each new reader is given them first.
    return m_hasKeyFrame ? m_tables.size() + m_chunkBytes : m_tables.size();
}
