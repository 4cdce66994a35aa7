/*
 * Turns random-access points into fixed-size little-endian records and back. encode lays out one
 * point and closes it with a checksum; parse walks the bytes record by record, checking each on
 * its own and then against the last point kept. The two agree only through the byte offsets
 * written out in both, so a field moved in one has to move in the other.
 */
#include "live/timeshift_index_file.h"

#include <QtEndian>

#include <cstring>

namespace {
constexpr quint32 Magic = 0x54535049; // "TSPI"
constexpr qint64 PacketSize = 188;

quint32 checksum(const uchar *bytes, int size)
{
    quint32 hash = 2166136261u; // FNV-1a
    for (int i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

bool wholePacket(qint64 offset)
{
    return offset >= 0 && offset % PacketSize == 0;
}
} // namespace

QByteArray TimeshiftIndexFile::encode(const TimeshiftPoint &point)
{
    QByteArray record(RecordSize, Qt::Uninitialized);
    auto *r = reinterpret_cast<uchar *>(record.data());
    qToLittleEndian<quint32>(Magic, r);
    qToLittleEndian<quint32>(point.afterGap ? 1 : 0, r + 4);
    qToLittleEndian<qint64>(point.keyFrameOffset, r + 8);
    qToLittleEndian<qint64>(point.patOffset, r + 16);
    qToLittleEndian<qint64>(point.pmtOffset, r + 24);
    qToLittleEndian<qint64>(point.streamTime, r + 32);
    qToLittleEndian<qint64>(point.wallMs, r + 40);
    // Comes last because it covers the 48 bytes before it, marker and flags included.
    qToLittleEndian<quint32>(checksum(r, 48), r + 48);
    return record;
}

QList<TimeshiftPoint> TimeshiftIndexFile::parse(QByteArrayView bytes, qint64 segmentBytes)
{
    QList<TimeshiftPoint> points;
    const auto *data = reinterpret_cast<const uchar *>(bytes.data());
    // A tail shorter than a record is not read: 120 bytes give records at 0 and 52, and the last
    // 16 are left.
    for (qsizetype at = 0; at + RecordSize <= bytes.size(); at += RecordSize) {
        const uchar *r = data + at;
        if (qFromLittleEndian<quint32>(r) != Magic || qFromLittleEndian<quint32>(r + 48) != checksum(r, 48))
            continue;
        const quint32 flags = qFromLittleEndian<quint32>(r + 4);
        TimeshiftPoint point;
        point.afterGap = flags & 1;
        point.keyFrameOffset = qFromLittleEndian<qint64>(r + 8);
        point.patOffset = qFromLittleEndian<qint64>(r + 16);
        point.pmtOffset = qFromLittleEndian<qint64>(r + 24);
        point.streamTime = qFromLittleEndian<qint64>(r + 32);
        point.wallMs = qFromLittleEndian<qint64>(r + 40);
        // The key frame's packet must lie wholly inside the segment: with 1880 bytes, offset 1692
        // passes and 1880 does not.
        const bool placed = flags <= 1 && wholePacket(point.keyFrameOffset) && wholePacket(point.patOffset)
            && wholePacket(point.pmtOffset) && point.patOffset < point.keyFrameOffset
            && point.pmtOffset < point.keyFrameOffset && point.patOffset != point.pmtOffset
            && point.keyFrameOffset <= segmentBytes - PacketSize;
        // Measured against the last kept point, not the last record read. A repeated key frame
        // offset fails, an equal stream time passes.
        const bool inOrder = points.isEmpty()
            || (point.keyFrameOffset > points.last().keyFrameOffset && point.streamTime >= points.last().streamTime);
        if (placed && inOrder)
            points.append(point);
    }
    return points;
}
