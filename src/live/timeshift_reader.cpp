#include "live/timeshift_reader.h"

#include "live/ts_stream_index.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace {
// Bytes read from a segment file at a time: whole packets, about 64 KiB.
constexpr qint64 ChunkBytes = 348 * 188;
} // namespace

TimeshiftReader::TimeshiftReader(std::shared_ptr<const TimeshiftCatalogue> catalogue, TimeshiftMoment moment)
    : m_catalogue(std::move(catalogue)), m_moment(moment)
{
}

qint64 TimeshiftReader::read(char *buffer, qint64 maxSize)
{
    while (!m_cancelled.load()) {
        if (m_pendingAt < m_pending.size()) {
            const qint64 n = std::min<qint64>(maxSize, m_pending.size() - m_pendingAt);
            std::memcpy(buffer, m_pending.constData() + m_pendingAt, size_t(n));
            m_pendingAt += n;
            m_delivered += n;
            m_available = m_pending.size() - m_pendingAt;
            return n;
        }
        m_pending.clear();
        m_pendingAt = 0;
        switch (fill()) {
        case Step::Filled:
            break;
        case Step::Ended:
            return 0;
        case Step::Wait:
            m_waiting = true;
            m_catalogue->waitForMore(m_segment, m_waitBytes, m_cancelled);
            m_waiting = false;
            break;
        }
    }
    return 0;
}

void TimeshiftReader::cancel()
{
    m_cancelled = true;
    m_catalogue->wake();
}

std::optional<TimeshiftPoint> TimeshiftReader::startPoint() const
{
    std::lock_guard lock(m_startMutex);
    return m_start;
}

TimeshiftReader::Step TimeshiftReader::fill()
{
    // Read before the segments: what was published before the end is all there is.
    const bool ended = m_catalogue->hasEnded();
    if (!m_joined) {
        std::optional<qint64> target;
        if (!m_targetResolved) {
            const std::vector<TimeshiftSegment> segments = m_catalogue->segments();
            if (!segments.empty()) {
                m_targetResolved = true;
                target = m_moment.from == TimeshiftMoment::From::Oldest ? segments.front().firstTime + m_moment.ms * 90
                                                                        : m_moment.ms * 90;
            }
        }
        if (join(m_segment, target, m_joinAfter))
            return Step::Filled;
        return ended ? Step::Ended : Step::Wait; // for the points still to come
    }

    const std::optional<TimeshiftSegment> segment = m_catalogue->segment(m_segment);
    if (!segment) {
        // Fell out of the buffer while paused or slow: the oldest kept.
        ++m_skips;
        m_joined = false;
        m_segment = -1;
        m_joinAfter = -1;
        return join(-1, std::nullopt, -1) ? Step::Filled : (ended ? Step::Ended : Step::Wait);
    }
    const qint64 readable = std::min((segment->bytes - m_position) / PacketSize * PacketSize, ChunkBytes);
    if (readable > 0) {
        if (!openSegment(m_segment) || !m_file.seek(m_position)) {
            skipAfterDamage(segment->bytes);
            return Step::Filled;
        }
        m_pending = m_file.read(readable);
        const qsizetype whole = m_pending.size() / PacketSize * PacketSize;
        qsizetype good = 0;
        while (good < whole && m_pending.at(good) == char(TsStreamIndex::SyncByte))
            good += PacketSize;
        const qint64 damagedAt = m_position + good;
        m_pending.truncate(good);
        m_position += good;
        if (good < readable) {
            // Not packets (damage), or fewer bytes than published (truncated).
            const QByteArray kept = m_pending;
            m_pending.clear();
            skipAfterDamage(good < whole ? damagedAt : segment->bytes);
            m_pending.prepend(kept);
        }
        m_available = m_pending.size() + (segment->bytes - m_position);
        return Step::Filled;
    }
    if (const std::optional<TimeshiftSegment> next = m_catalogue->after(m_segment)) {
        // The writer publishes a segment's last bytes before the next
        // segment: read those first.
        const std::optional<TimeshiftSegment> again = m_catalogue->segment(m_segment);
        if (again && again->bytes - m_position >= PacketSize)
            return Step::Filled;
        // The next segment starts with the tables and a key frame.
        m_segment = next->number;
        m_position = 0;
        return Step::Filled;
    }
    if (ended)
        return Step::Ended;
    m_waitBytes = m_position + PacketSize - 1;
    return Step::Wait;
}

// Continues at the next random-access point after `offset` of the segment
// being read, else in the segments after it.
void TimeshiftReader::skipAfterDamage(qint64 offset)
{
    ++m_skips;
    m_joined = false;
    m_joinAfter = offset;
    join(m_segment, std::nullopt, offset);
}

// Joins at the first point that proves to be one (PAT, PMT, key frame),
// in segment firstSegment (-1: the oldest) after afterOffset, from the
// last point at or before target on, then in the segments after it. Not
// found: m_segment and m_joinAfter say where to go on looking.
bool TimeshiftReader::join(qint64 firstSegment, std::optional<qint64> target, qint64 afterOffset)
{
    const std::vector<TimeshiftSegment> segments = m_catalogue->segments();
    auto from = segments.begin();
    if (firstSegment < 0 && target) {
        // The last segment that starts at or before the target, else the oldest.
        for (auto it = segments.begin(); it != segments.end(); ++it)
            if (it->firstTime <= *target)
                from = it;
    } else if (firstSegment >= 0) {
        from = std::find_if(segments.begin(), segments.end(),
                            [&](const TimeshiftSegment &s) { return s.number >= firstSegment; });
        if (from == segments.end() || from->number != firstSegment)
            afterOffset = -1; // that one is gone
    }
    for (auto it = from; it != segments.end(); ++it) {
        const bool first = it == from;
        const qint64 skipUpTo = first ? afterOffset : -1;
        const QList<TimeshiftPoint> points = pointsOf(*it);
        qsizetype start = 0;
        if (first && target) {
            for (qsizetype i = 0; i < points.size(); ++i)
                if (points[i].streamTime <= *target)
                    start = i;
        }
        for (qsizetype i = start; i < points.size(); ++i)
            if (points[i].keyFrameOffset > skipUpTo && tryPoint(*it, points[i]))
                return true;
        // None here: go on looking after what was tried.
        m_segment = it->number;
        m_joinAfter = points.isEmpty() ? skipUpTo : std::max(skipUpTo, points.last().keyFrameOffset);
        m_waitBytes = it->bytes;
    }
    return false;
}

bool TimeshiftReader::tryPoint(const TimeshiftSegment &segment, const TimeshiftPoint &point)
{
    if (!openSegment(segment.number))
        return false;
    QByteArray start;
    for (const qint64 offset : {point.patOffset, point.pmtOffset, point.keyFrameOffset}) {
        if (!m_file.seek(offset))
            return false;
        const QByteArray packet = m_file.read(PacketSize);
        if (packet.size() != PacketSize)
            return false;
        start += packet;
    }
    // Proven by the index the writer used: a PAT, its PMT, a key frame.
    TsStreamIndex index;
    QList<TsStreamIndex::PacketKind> kinds;
    index.feed(start, [&](QByteArrayView, TsStreamIndex::PacketKind kind) { kinds.append(kind); });
    using Kind = TsStreamIndex::PacketKind;
    if (kinds != QList<Kind>{Kind::Pat, Kind::Pmt, Kind::RandomAccess})
        return false;
    m_pending = start;
    m_pendingAt = 0;
    m_segment = segment.number;
    m_position = point.keyFrameOffset + PacketSize;
    m_joined = true;
    m_joinAfter = -1;
    {
        std::lock_guard lock(m_startMutex);
        if (!m_start)
            m_start = point;
    }
    return true;
}

QList<TimeshiftPoint> TimeshiftReader::pointsOf(const TimeshiftSegment &segment) const
{
    QFile file(m_catalogue->indexPath(segment.number));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // At most a record per packet: a file grown past that is not the writer's.
    const qint64 limit = (segment.bytes / PacketSize + 1) * TimeshiftIndexFile::RecordSize;
    return TimeshiftIndexFile::parse(file.read(limit), segment.bytes);
}

bool TimeshiftReader::openSegment(qint64 number)
{
    if (m_fileNumber == number && m_file.isOpen())
        return true;
    m_file.close();
    m_fileNumber = number;
    m_file.setFileName(m_catalogue->segmentPath(number));
    return m_file.open(QIODevice::ReadOnly);
}
