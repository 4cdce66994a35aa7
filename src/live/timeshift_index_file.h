#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// A random-access point of one segment file: where a decoder can join.
// Offsets are bytes into the segment file, whole packets.
struct TimeshiftPoint {
    qint64 keyFrameOffset = 0;
    qint64 patOffset = 0; // the PAT and PMT in force at the key frame,
    qint64 pmtOffset = 0; // always earlier in the same segment
    qint64 streamTime = 0; // 90 kHz ticks on the buffer's continuous time line
    qint64 wallMs = 0;     // arrival, milliseconds since the epoch
    bool afterGap = false; // bytes were lost before it
    bool operator==(const TimeshiftPoint &) const = default;
};

// A segment's index file: one fixed-size record per point, appended as the
// segment grows. Each record carries a checksum; reading keeps the records
// that are whole, intact and in order and drops the others, so a damaged or
// truncated file gives fewer points, never wrong ones.
namespace TimeshiftIndexFile {
constexpr int RecordSize = 52;

QByteArray encode(const TimeshiftPoint &point);
// The points of a segment whose file holds segmentBytes bytes; at most one
// per record.
QList<TimeshiftPoint> parse(QByteArrayView bytes, qint64 segmentBytes);
} // namespace TimeshiftIndexFile
