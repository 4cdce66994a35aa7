/*
 * Passes stream bytes from the source thread through a bounded queue to a writer thread, which
 * starts segments at key frames and publishes what it has written to the catalogue that readers
 * share. append(), restart() and finish() leave items in arrival order; handle() works them off
 * one by one, gathering packets and index records in memory until commit() writes them. The mutex
 * guards the queue and its flags, while the segment state belongs to the writer thread and needs
 * no lock. Once m_ended is set, new items are refused.
 */
#include "live/timeshift_buffer.h"

#include "platform/log.h"

#include <QDateTime>
#include <QDir>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <algorithm>

namespace {
const QString Logger = QStringLiteral("timeshift");
// Key frames closer than this get no point of their own: bounds the index
// of a stream that marks every picture as a key frame.
constexpr qint64 MinPointSpacingTicks = 250 * StreamClock::TicksPerMs;
// What a queued chunk costs beside its bytes (its array's header and the queue's slot).
constexpr qint64 ChunkOverhead = 64;

QString makeFolder(const QString &parent)
{
    if (!QDir().mkpath(parent))
        return {};
    QTemporaryDir folder(parent + QStringLiteral("/buffer-XXXXXX"));
    if (!folder.isValid())
        return {};
    // The folder must outlive this local object; the buffer's destructor removes it.
    folder.setAutoRemove(false);
    return folder.path();
}

TimeshiftLimits checked(TimeshiftLimits limits)
{
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. With maxBytes at 16 MiB, a wish for 8 MiB becomes 1 MiB; with the default 4 GiB
    // it stays 8 MiB.
    limits.segmentBytes = std::clamp<qint64>(limits.segmentBytes, 64 * 188, std::max<qint64>(64 * 188, limits.maxBytes / 16));
    limits.segmentLength = std::min(limits.segmentLength, std::max(limits.length / 8, std::chrono::milliseconds(100)));
    limits.queueBytes = std::max<qint64>(limits.queueBytes, 64 * 188);
    return limits;
}
} // namespace

qint64 TimeshiftBuffer::systemWallClock()
{
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 TimeshiftBuffer::storageFreeSpace(const QString &folder)
{
    QStorageInfo storage(folder);
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

TimeshiftBuffer::TimeshiftBuffer(const QString &parent, TimeshiftLimits limits, WallClock clock, FreeSpace freeSpace)
    : m_limits(checked(limits)), m_clock(std::move(clock)), m_freeSpace(std::move(freeSpace)),
      m_catalogue(std::make_shared<TimeshiftCatalogue>(makeFolder(parent)))
{
    // No thread is started here, so m_ended is what turns append() away and lets
    // waitUntilWritten() return.
    if (m_catalogue->folder().isEmpty()) {
        m_ended = true;
        m_catalogue->end();
        Log::record(QStringLiteral("Time-shift buffer not started: its folder could not be made in %1").arg(parent),
                    Logger);
        return;
    }
    m_writer = std::thread([this] { run(); });
}

TimeshiftBuffer::~TimeshiftBuffer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_queued.notify_all();
    // The files and segment state are the writer's until it is joined, so closing and deleting
    // come after. Items still queued are not written.
    if (m_writer.joinable())
        m_writer.join();
    m_catalogue->end();
    m_data.close();
    m_points.close();
    if (!m_catalogue->folder().isEmpty())
        QDir(m_catalogue->folder()).removeRecursively();
}

void TimeshiftBuffer::append(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_ended || m_stopping)
            return;
        // Each chunk counts its bookkeeping too: a trickle of tiny chunks
        // stays as bounded as a few large ones.
        const qint64 cost = bytes.size() + ChunkOverhead;
        // A 188-byte chunk costs 252 here, and run() must give back exactly the same sum when it
        // takes the chunk out.
        if (m_queueBytes + cost > m_limits.queueBytes) {
            if (!m_overflowQueued) {
                // The marker stands in the queue where the bytes are lacking, so the writer still
                // stores what came before it and then looks for a key frame.
                m_queue.push_back({Item::Overflow, {}});
                m_overflowQueued = true;
                ++m_gaps;
            }
            return;
        }
        m_queue.push_back({Item::Bytes, bytes.toByteArray()});
        m_queueBytes += cost;
    }
    m_queued.notify_one();
}

void TimeshiftBuffer::restart()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_ended || m_stopping)
            return;
        m_queue.push_back({Item::Restart, {}});
        ++m_gaps;
    }
    m_queued.notify_one();
}

void TimeshiftBuffer::finish()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_ended || m_stopping)
            return;
        m_queue.push_back({Item::Finish, {}});
    }
    m_queued.notify_one();
}

std::shared_ptr<TimeshiftReader> TimeshiftBuffer::openReader(TimeshiftMoment moment) const
{
    return std::make_shared<TimeshiftReader>(m_catalogue, moment);
}

bool TimeshiftBuffer::hasEnded() const
{
    std::lock_guard lock(m_mutex);
    return m_ended;
}

int TimeshiftBuffer::gaps() const
{
    std::lock_guard lock(m_mutex);
    return m_gaps;
}

void TimeshiftBuffer::waitUntilWritten()
{
    std::unique_lock lock(m_mutex);
    // An empty queue is not enough: the last item may have been taken out but not yet written,
    // which m_busy tells.
    m_drained.wait(lock, [this] { return (m_queue.empty() && !m_busy) || m_ended || !m_writer.joinable(); });
}

void TimeshiftBuffer::run()
{
    while (true) {
        Item item;
        {
            std::unique_lock lock(m_mutex);
            m_busy = false;
            m_drained.notify_all();
            m_queued.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // Stopping wins over a filled queue, so destruction waits for at most the item in
            // hand.
            if (m_stopping || m_ended)
                return;
            item = std::move(m_queue.front());
            m_queue.pop_front();
            if (item.kind == Item::Bytes)
                m_queueBytes -= item.bytes.size() + ChunkOverhead;
            if (item.kind == Item::Overflow)
                m_overflowQueued = false;
            m_busy = true;
        }
        handle(item);
    }
}

void TimeshiftBuffer::handle(const Item &item)
{
    if (item.kind == Item::Overflow && !m_overflowLogged) {
        m_overflowLogged = true;
        Log::record(QStringLiteral("Time-shift buffer: the disk does not keep up, stream bytes were dropped; "
                                   "it continues at the next key frame"),
                    Logger);
    }
    if (item.kind == Item::Finish) {
        // A failed commit() has already closed the files through fail(), so the segment is closed
        // only on success.
        if (m_writing && commit())
            closeSegment();
        // Set directly instead of through fail(), since a regular finish gets no log line.
        m_failed = true;
        m_catalogue->end();
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_queue.clear();
        m_queueBytes = 0;
        return;
    }
    if (item.kind != Item::Bytes) {
        // Continue at the next key frame, in a new segment.
        m_index.resynchronise();
        // The next point recorded carries this flag. The stream clock is not reset, so times go on
        // across the gap.
        m_afterGap = true;
        if (m_writing && commit())
            closeSegment();
        // With no segment in progress, the next usable key frame starts a new one, whatever the
        // size of the last.
        m_writing = false;
        return;
    }
    m_index.feed(item.bytes, [this](QByteArrayView packet, TsStreamIndex::PacketKind kind) { takePacket(packet, kind); });
    // One commit for each chunk rather than each packet keeps the number of writes and reader
    // wake-ups low.
    if (m_writing && !m_failed)
        commit();
}

void TimeshiftBuffer::takePacket(QByteArrayView packet, TsStreamIndex::PacketKind kind)
{
    if (m_failed)
        return;
    const qint64 wallMs = m_clock();
    const int pid = ((uchar(packet[1]) & 0x1f) << 8) | uchar(packet[2]);
    if (pid == m_index.videoPid()) {
        if (const std::optional<qint64> pts = TsTimeStamps::pesPts(packet)) {
            m_streamClock.place(*pts, wallMs);
            m_hasTime = true;
        }
    }
    // Packets without a stamp of their own take the time of the latest video stamp.
    const qint64 time = m_streamClock.current();
    // A segment has to start with both tables and a known time, so key frames that come before
    // these are passed over.
    if (kind == TsStreamIndex::PacketKind::RandomAccess && m_hasTime && !m_index.latestPat().isEmpty()
        && !m_index.latestPmt().isEmpty()) {
        // Gathered packets count as well, because one chunk can hold several key frames and bytes
        // grows only in commit().
        const bool roll = !m_writing || m_segment.bytes + m_unwritten.size() >= m_limits.segmentBytes
            || time - m_segment.firstTime >= m_limits.segmentLength.count() * StreamClock::TicksPerMs;
        if (roll) {
            if (m_writing) {
                // startSegment() overwrites m_unwritten, so the old segment's packets must be on
                // disk first.
                if (!commit())
                    return;
                closeSegment();
            }
            if (!startSegment(time, wallMs))
                return;
        }
        if (roll || time - m_lastPointTime >= MinPointSpacingTicks) {
            TimeshiftPoint point;
            // This packet is appended further down, so the present end of the segment is where it
            // will lie. In a new segment that is right behind the two tables.
            point.keyFrameOffset = m_segment.bytes + m_unwritten.size();
            point.patOffset = m_patOffset;
            point.pmtOffset = m_pmtOffset;
            point.streamTime = time;
            point.wallMs = wallMs;
            point.afterGap = m_afterGap;
            m_unwrittenIndex += TimeshiftIndexFile::encode(point);
            m_lastPointTime = time;
            m_afterGap = false;
        }
    }
    // Packets ahead of the first key frame cannot be decoded from here and are dropped.
    if (!m_writing)
        return;
    if (kind == TsStreamIndex::PacketKind::Pat)
        m_patOffset = m_segment.bytes + m_unwritten.size();
    if (kind == TsStreamIndex::PacketKind::Pmt)
        m_pmtOffset = m_segment.bytes + m_unwritten.size();
    m_unwritten.append(packet.data(), packet.size());
    // Reordered pictures let the time step back, but the segment's end must not.
    m_segment.lastTime = std::max(m_segment.lastTime, time);
    m_segment.lastWallMs = wallMs;
}

// Opens the next segment and puts the tables in force at its start.
bool TimeshiftBuffer::startSegment(qint64 time, qint64 wallMs)
{
    m_segment = TimeshiftSegment{};
    m_segment.number = m_nextNumber++;
    m_segment.firstTime = m_segment.lastTime = time;
    m_segment.firstWallMs = m_segment.lastWallMs = wallMs;
    m_data.setFileName(m_catalogue->segmentPath(m_segment.number));
    m_points.setFileName(m_catalogue->indexPath(m_segment.number));
    if (!m_data.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !m_points.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(QStringLiteral("a segment file could not be made (%1)").arg(m_data.errorString()));
        return false;
    }
    // Assigned, not appended: the caller has committed whatever was waiting. The offsets below
    // follow from this order, PAT first.
    m_unwritten = m_index.latestPat() + m_index.latestPmt();
    m_patOffset = 0;
    m_pmtOffset = TsStreamIndex::PacketSize;
    m_writing = true;
    // Listed with zero bytes; readers get nothing from it until commit() publishes a size.
    m_catalogue->add(m_segment);
    return true;
}

void TimeshiftBuffer::closeSegment()
{
    m_data.close();
    m_points.close();
    m_segment.open = false;
    m_catalogue->update(m_segment);
    m_writing = false;
}

// Writes what waits, then publishes it to the readers and applies the caps.
bool TimeshiftBuffer::commit()
{
    if (m_unwritten.isEmpty() && m_unwrittenIndex.isEmpty())
        return true;
    if (!makeRoom(m_unwritten.size() + m_unwrittenIndex.size()))
        return false;
    // The data before the index records that point into it.
    if (m_data.write(m_unwritten) != m_unwritten.size() || !m_data.flush()) {
        fail(QStringLiteral("a segment could not be written (%1)").arg(m_data.errorString()));
        return false;
    }
    if (m_points.write(m_unwrittenIndex) != m_unwrittenIndex.size() || !m_points.flush()) {
        fail(QStringLiteral("an index could not be written (%1)").arg(m_points.errorString()));
        return false;
    }
    // The sizes grow only after both writes succeeded, so the catalogue does not promise bytes
    // that are not there.
    m_segment.bytes += m_unwritten.size();
    m_segment.indexBytes += m_unwrittenIndex.size();
    m_unwritten.clear();
    m_unwrittenIndex.clear();
    m_catalogue->update(m_segment);

    // The length cap: the oldest goes while what is kept is longer.
    const qint64 lengthTicks = m_limits.length.count() * StreamClock::TicksPerMs;
    // The count check spares the segment being written. At 60 minutes the cap is 324000000 ticks.
    while (m_catalogue->count() >= 2 && m_segment.lastTime - m_catalogue->oldest()->firstTime > lengthTicks)
        removeOldest();
    return true;
}

// Deletes the oldest segments until `bytes` more keep the size cap and
// leave the minimum free on the disk. False (the buffer ended): only the
// segment being written is left and that is not enough.
bool TimeshiftBuffer::makeRoom(qint64 bytes)
{
    // The initial -1 forces a reading before the first write.
    if (m_freeEstimate < 0 || m_writtenSinceReading + bytes > m_limits.freeSpaceCheckBytes) {
        m_freeEstimate = m_freeSpace(m_catalogue->folder());
        m_writtenSinceReading = 0;
        if (m_freeEstimate < 0) {
            fail(QStringLiteral("the free space of its disk is unknown"));
            return false;
        }
    }
    qint64 &free = m_freeEstimate;
    while (true) {
        const qint64 held = m_catalogue->bytes();
        // Both caps must hold after the write. With 100 bytes held, 20 to come and a cap of 110,
        // the oldest segment has to go.
        const bool fits = held + bytes <= m_limits.maxBytes && free - bytes >= m_limits.minFreeBytes;
        if (fits) {
            free -= bytes;
            m_writtenSinceReading += bytes;
            return true;
        }
        if (m_catalogue->count() < 2) {
            // When both caps are broken, the lack of disk space is the reason logged.
            fail(free - bytes < m_limits.minFreeBytes
                     ? QStringLiteral("less than %1 MiB would be left free on its disk").arg(m_limits.minFreeBytes >> 20)
                     : QStringLiteral("a key-frame interval is larger than its size cap"));
            return false;
        }
        const TimeshiftSegment oldest = *m_catalogue->oldest();
        // Deleted files are credited to the estimate at once, so the loop can end without asking
        // the disk again.
        free += oldest.bytes + oldest.indexBytes;
        removeOldest();
    }
}

void TimeshiftBuffer::removeOldest()
{
    const std::optional<TimeshiftSegment> oldest = m_catalogue->oldest();
    if (!oldest)
        return;
    // It leaves the list before its files go, so a lookup from then on does not lead to a deleted
    // file.
    m_catalogue->removeOldest();
    QFile::remove(m_catalogue->segmentPath(oldest->number));
    QFile::remove(m_catalogue->indexPath(oldest->number));
}

void TimeshiftBuffer::fail(const QString &why)
{
    if (m_failed)
        return;
    // Packets left in the chunk being fed are ignored from here on, and a second failure logs
    // nothing.
    m_failed = true;
    m_writing = false;
    m_data.close();
    m_points.close();
    // Logged before anyone can see the end.
    Log::record(QStringLiteral("Time-shift buffer ended: %1").arg(why), Logger);
    m_catalogue->end();
    {
        // The mutex is not recursive, so fail() must be called without holding it.
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_queue.clear();
        m_queueBytes = 0;
    }
    m_drained.notify_all();
}
