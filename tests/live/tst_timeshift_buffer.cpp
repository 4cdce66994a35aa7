// The time-shift buffer on disk and its readers, fed packets built here and
// a stream made by ffmpeg; free space, the wall clock and failing writes are
// injected.

#include "category_log.h"
#include "live/stream_clock.h"
#include "live/timeshift_buffer.h"
#include "live/timeshift_index_file.h"
#include "live/timeshift_reader.h"
#include "live/timeshift_run_folder.h"
#include "live/ts_stream_index.h"
#include "test_streams.h"
#include "ts_packets.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace TsPackets;
using Kind = TsStreamIndex::PacketKind;

namespace {
// Stream time counts 90 ticks to the millisecond, which is why the tests multiply by 90 to go from
// milliseconds to ticks and divide by 90 to go back.
constexpr qint64 Second = 90000; // ticks
// PES time stamps have 33 bits, so a channel's stamps start again from 0 after this many ticks,
// about 26.5 hours.
constexpr qint64 Wrap = qint64(1) << 33;
// Where every Rig's wall clock starts. It stands still there unless feed() is told to move it.
constexpr qint64 StartWallMs = 1'800'000'000'000;

// Builds a PES header that carries only a PTS, spread over five bytes as 3, 8, 7, 8 and 7 bits.
// The first, third and fifth byte end in a marker bit that must be 1. For 90000 the five bytes are
// 21 00 05 BF 21.
QByteArray pesWithPts(qint64 pts, const QByteArray &elementary)
{
    // Callers may count on past the wrap, as Channel does; the stamp in the packet starts again
    // from 0.
    pts &= Wrap - 1;
    // Start code and video stream id, a length of 0 (allowed for video in a transport stream), the
    // flags for a PTS without a DTS, and the number of header bytes that follow.
    QByteArray h = QByteArray::fromHex("000001e00000" "8080" "05");
    h.append(char(0x21 | ((pts >> 29) & 0x0e)));
    h.append(char((pts >> 22) & 0xff));
    h.append(char(0x01 | ((pts >> 14) & 0xfe)));
    h.append(char((pts >> 7) & 0xff));
    h.append(char(0x01 | ((pts << 1) & 0xfe)));
    return h + elementary;
}

// A picture that can be decoded from here on: access unit delimiter, SPS, PPS and IDR slice,
// matching the H.264 stream type 0x1b in the PMT. Equal time stamps must give equal bytes, since
// Channel::groupOf() finds a group by comparing whole packets.
QByteArray keyFrame(qint64 pts)
{
    return packet(VideoPid, true, pesWithPts(pts, units({0x09, 0x67, 0x68, 0x65})), true);
}

// A packet in the middle of a picture, told apart by its serial number.
QByteArray body(int serial)
{
    // 188 bytes of packet less the 4 bytes of header.
    QByteArray payload(184, char(0x33));
    // Six bits of the serial go into each byte, lowest first, so serials below 2^24 stay distinct.
    // The high bit keeps each byte from being 0, so no start code can turn up in a picture's
    // middle. Serial 9000 becomes a8 8c 82 80.
    for (int i = 0; i < 4; ++i)
        payload[i] = char(0x80 | ((serial >> (6 * i)) & 0x3f));
    return packet(VideoPid, false, payload);
}

// A channel as a head-end sends it: each picture group starts with the
// tables and a key frame, a second apart.
class Channel {
public:
    // By default a group is 13 packets (PAT, PMT, key frame, 10 bodies), which is 2444 bytes.
    explicit Channel(qint64 firstPts = 1000 * Second, int bodies = 10) : m_pts(firstPts), m_bodies(bodies) {}
    QByteArray group()
    {
        QByteArray out = pat() + pmt(0x1b) + keyFrame(m_pts);
        // Appended once per group, so the position in the list is the group's number.
        m_keyFrames.append(keyFrame(m_pts));
        for (int i = 0; i < m_bodies; ++i)
            out += body(m_serial++);
        // Not wrapped here: the tests compare with stream times that run on past 2^33, and only
        // the packet carries the cut stamp.
        m_pts += Second;
        return out;
    }
    QByteArray groups(int n)
    {
        QByteArray out;
        for (int i = 0; i < n; ++i)
            out += group();
        return out;
    }
    // Which group a key-frame packet began, -1: none.
    int groupOf(const QByteArray &packet) const { return int(m_keyFrames.indexOf(packet)); }
    void skip(int bodies) { m_serial += bodies; }

private:
    qint64 m_pts;
    int m_bodies;
    // Runs on across groups: with 10 bodies each, body(29) is the last packet of the third group
    // and body(49) that of the fifth.
    int m_serial = 0;
    QList<QByteArray> m_keyFrames;
};

// Counts index files as well as segments, so the limits checked with it apply to all that the
// buffer puts on disk.
qint64 filesBytes(const QString &folder)
{
    qint64 total = 0;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// A disk of `capacity` bytes that holds only the buffer's files.
struct Disk {
    // 1 TiB, so free space limits nothing unless a test lowers it.
    std::atomic<qint64> capacity{qint64(1) << 40};
    // The least free space seen at any reading. The caps test uses it to catch a dip below the
    // minimum between its own checks.
    std::atomic<qint64> lowestFree{std::numeric_limits<qint64>::max()};
    std::atomic<bool> unknown{false};
    // Closed: the writer thread stops in the free-space reading (a slow disk).
    std::mutex gateMutex;
    std::condition_variable gateOpened;
    bool gateOpen = true;
    // True while a free-space reading is held at the gate. Tests wait for it before they go on, so
    // that the writer is known to stand still.
    std::atomic<bool> stalled{false};

    // The returned function holds a pointer to this Disk, so the Disk has to outlive the buffer
    // that calls it.
    TimeshiftBuffer::FreeSpace freeSpace()
    {
        return [this](const QString &folder) {
            {
                // The lock covers only the wait. The folder is walked after it is released, so
                // setGate() need not wait for that.
                std::unique_lock lock(gateMutex);
                stalled = !gateOpen;
                gateOpened.wait(lock, [this] { return gateOpen; });
                stalled = false;
            }
            // Stands for a system that cannot tell its free space.
            if (unknown)
                return qint64(-1);
            // Worked out from the files present, so space comes back as soon as the buffer deletes
            // a segment.
            const qint64 free = capacity - filesBytes(folder);
            lowestFree = std::min<qint64>(lowestFree, free);
            return free;
        };
    }
    void setGate(bool open)
    {
        {
            // Changed under the mutex, or a reading that has just found the gate closed could miss
            // the notification and sleep on.
            std::lock_guard lock(gateMutex);
            gateOpen = open;
        }
        gateOpened.notify_all();
    }
};

// A buffer in a folder of its own with an injected clock and disk.
struct Rig {
    // The buffer is given functions that read this Rig's clock and disk, so a test can change both
    // while the buffer runs.
    explicit Rig(TimeshiftLimits limits = {})
        : buffer(dir.path() + "/buffers", limits, [this] { return wallMs.load(); }, disk.freeSpace())
    {
    }
    // Runs before the members are destroyed. A test may end, or fail, with the gate closed, and a
    // writer thread still waiting there would never come back to be stopped.
    ~Rig() { disk.setGate(true); }
    // Appends in chunks of about a TCP segment, the clock running at the stream's pace.
    void feed(const QByteArray &bytes, qint64 msPerChunk = 0)
    {
        // 1316 bytes are seven packets, and the last chunk is whatever is left: a default group of
        // 2444 bytes goes in as 1316 and 1128.
        for (qsizetype at = 0; at < bytes.size(); at += 1316) {
            buffer.append(QByteArrayView(bytes).sliced(at, std::min<qsizetype>(1316, bytes.size() - at)));
            // Moved after the append, so each chunk is stamped with the time at which it began.
            wallMs += msPerChunk;
        }
    }
    // The order of the members matters: the buffer is declared last, so it is built after the
    // folder, clock and disk it uses and destroyed before them.
    QTemporaryDir dir;
    std::atomic<qint64> wallMs{StartWallMs};
    Disk disk;
    TimeshiftBuffer buffer;
};

// Everything a reader gives until it ends.
QByteArray readAll(TimeshiftReader &reader)
{
    // Ends when read() returns 0. That needs a buffer that is finished or has ended; on a running
    // one the read would wait at the newest byte.
    QByteArray out;
    // 5000 bytes are 26 packets and 112 bytes, so reads end inside a packet and the reader has to
    // carry on from there.
    char chunk[5000]; // not a multiple of the packet size
    while (const qint64 n = reader.read(chunk, sizeof chunk))
        out.append(chunk, n);
    return out;
}

// What parse() finds in a run of bytes. Entry i of `kinds` belongs to entry i of `packets`.
struct Parsed {
    bool whole = false;  // whole packets, each with its sync byte
    bool starts = false; // PAT, PMT, key frame
    QList<Kind> kinds;
    QList<QByteArray> packets;
};

// Checks the framing by hand first, then lets TsStreamIndex name the packets. Empty input counts
// as whole but does not start properly, so tests check both flags.
Parsed parse(const QByteArray &bytes)
{
    Parsed parsed;
    parsed.whole = bytes.size() % 188 == 0;
    for (qsizetype at = 0; at + 188 <= bytes.size(); at += 188)
        parsed.whole = parsed.whole && bytes.at(at) == char(0x47);
    TsStreamIndex index;
    index.feed(bytes, [&](QByteArrayView packet, Kind kind) {
        parsed.kinds.append(kind);
        parsed.packets.append(packet.toByteArray());
    });
    // The size is checked too, so that fewer than three packets can never pass as a proper start.
    parsed.starts = parsed.kinds.size() >= 3 && parsed.kinds.mid(0, 3) == QList<Kind>{Kind::Pat, Kind::Pmt, Kind::RandomAccess};
    return parsed;
}

// The groups whose key frames the bytes hold, in order.
QList<int> groupsIn(const Parsed &parsed, const Channel &channel)
{
    // Takes key frames by their kind, then asks the channel which group each began. One the
    // channel never sent shows up as -1 and fails the comparison.
    QList<int> groups;
    for (qsizetype i = 0; i < parsed.packets.size(); ++i)
        if (parsed.kinds[i] == Kind::RandomAccess)
            groups.append(channel.groupOf(parsed.packets[i]));
    return groups;
}

// Both ends are included: range(group, 9) with group 9 is one entry, and an end below the start
// gives an empty list.
QList<int> range(int from, int to)
{
    QList<int> out;
    for (int i = from; i <= to; ++i)
        out.append(i);
    return out;
}

// Counts lines, not occurrences: a line holding the text twice adds one. init() clears the log
// before each data row, so the count belongs to that row alone.
int countLines(const QString &text)
{
    int n = 0;
    for (const QString &line : CategoryLog::lines())
        n += line.contains(text);
    return n;
}
} // namespace

class TestTimeshiftBuffer : public QObject {
    Q_OBJECT

private slots:
    // Started once for the whole run; countLines() reads what it collects.
    void initTestCase() { CategoryLog::start("vistaro.log"); }
    void init() { CategoryLog::clear(); }

    void streamClock_data();
    void streamClock();
    void indexFile_data();
    void indexFile();
    void segmentsRollOver_data();
    void segmentsRollOver();
    void caps_data();
    void caps();
    void lookUps_data();
    void lookUps();
    void restartIsAGap();
    void fullQueueIsAGapAndAppendNeverWaits();
    void queueOfTinyChunksStaysSmall();
    void failedWriteEndsTheBuffer_data();
    void failedWriteEndsTheBuffer();
    void damagedFilesAreSkipped_data();
    void damagedFilesAreSkipped();
    void positionThatFellOutContinuesAtOldest();
    void readerAtLiveEdgeGetsNewBytes();
    void cancelEndsWaitingRead();
    void leftoversOfCrashedRuns_data();
    void leftoversOfCrashedRuns();
    void folderGoesWithTheBuffer();
    void realStreamWrittenAndReadBack();
    void memoryStaysFlat();
};

// The three lists run in step: stamp i arrives at wall time i and must be put at place i on the
// stream's own time line.
void TestTimeshiftBuffer::streamClock_data()
{
    QTest::addColumn<QList<qint64>>("stamps");
    QTest::addColumn<QList<qint64>>("wallMs");
    QTest::addColumn<QList<qint64>>("places");
    QTest::addColumn<int>("discontinuities");
    QTest::newRow("steady") << QList<qint64>{1000, 1000 + Second, 1000 + 2 * Second} << QList<qint64>{0, 1000, 2000}
                            << QList<qint64>{1000, 1000 + Second, 1000 + 2 * Second} << 0;
    // The stamp falls to 0 but the place goes on to 2^33, without counting as a discontinuity.
    QTest::newRow("wrap at 2^33") << QList<qint64>{Wrap - Second, 0, Second} << QList<qint64>{0, 1000, 2000}
                                  << QList<qint64>{Wrap - Second, Wrap, Wrap + Second} << 0;
    // Pictures are sent in decoding order, so a stamp may lie a little before the one sent ahead
    // of it. Half a second back is taken as it stands.
    QTest::newRow("pictures out of order") << QList<qint64>{Second, 2 * Second, Second + Second / 2}
                                           << QList<qint64>{0, 40, 80}
                                           << QList<qint64>{Second, 2 * Second, Second + Second / 2} << 0;
    // The same size of step would look like a jump on its own; here the wall clock has moved by 60
    // s as well.
    QTest::newRow("a source silent for a minute") << QList<qint64>{Second, 61 * Second} << QList<qint64>{0, 60000}
                                                  << QList<qint64>{Second, 61 * Second} << 0;
    // An hour's jump within 40 ms is put 40 ms after the last place, at 90000 + 3600 = 93600. The
    // next stamp, one second on, lands one second later at 183600: the correction is kept, so only
    // one discontinuity counts.
    QTest::newRow("a jump ahead: continues by the wall clock")
        << QList<qint64>{Second, 3600 * Second, 3601 * Second} << QList<qint64>{0, 40, 1040}
        << QList<qint64>{Second, Second + 40 * 90, Second + 1040 * 90} << 1;
    // The same rule backwards: places do not go back with the stamp, they continue 500 ms after
    // the hour.
    QTest::newRow("a jump back: continues by the wall clock")
        << QList<qint64>{3600 * Second, Second, 2 * Second} << QList<qint64>{0, 500, 1500}
        << QList<qint64>{3600 * Second, 3600 * Second + 500 * 90, 3600 * Second + 1500 * 90} << 1;
    // Bits above the 33rd are dropped, so this is the same stamp as 5.
    QTest::newRow("stamp beyond 33 bits") << QList<qint64>{Wrap + 5} << QList<qint64>{0} << QList<qint64>{5} << 0;
}

void TestTimeshiftBuffer::streamClock()
{
    QFETCH(QList<qint64>, stamps);
    QFETCH(QList<qint64>, wallMs);
    QFETCH(QList<qint64>, places);
    QFETCH(int, discontinuities);
    // One clock for the whole row, since each place depends on the stamps given before it.
    StreamClock clock;
    QList<qint64> got;
    for (qsizetype i = 0; i < stamps.size(); ++i)
        got.append(clock.place(stamps[i], wallMs[i]));
    QCOMPARE(got, places);
    QCOMPARE(clock.discontinuities(), discontinuities);
    // The time stamp parser reads what the packets here carry.
    QCOMPARE(TsTimeStamps::pesPts(keyFrame(Wrap - 7)), std::optional<qint64>(Wrap - 7));
    // A packet from the middle of a picture has no PES header, so there is no stamp to read.
    QCOMPARE(TsTimeStamps::pesPts(body(1)), std::nullopt);
}

void TestTimeshiftBuffer::indexFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("points");
    // Makes a record for a key frame at the given packet number, with the PAT and PMT in the two
    // packets before it.
    auto point = [](qint64 keyFrame, qint64 time) {
        TimeshiftPoint p;
        p.keyFrameOffset = keyFrame * 188;
        p.patOffset = (keyFrame - 2) * 188;
        p.pmtOffset = (keyFrame - 1) * 188;
        p.streamTime = time;
        p.wallMs = StartWallMs + time / 90;
        return TimeshiftIndexFile::encode(p);
    };
    const QByteArray three = point(2, 0) + point(20, Second) + point(40, 2 * Second);
    QTest::newRow("whole") << three << 3;
    QTest::newRow("empty") << QByteArray() << 0;
    // A crash can leave half a record at the end. One missing byte costs that record and no other.
    QTest::newRow("last record cut short") << three.chopped(1) << 2;
    QByteArray flipped = three;
    // Flips one bit inside the second record. The records on either side are still read, which
    // leaves two.
    flipped[TimeshiftIndexFile::RecordSize + 10] = char(flipped[TimeshiftIndexFile::RecordSize + 10] ^ 0x01);
    QTest::newRow("a byte flipped") << flipped << 2;
    // The second record points back before the first and is dropped; the third lies after both and
    // is kept.
    QTest::newRow("out of order") << point(20, Second) + point(2, 0) + point(40, 2 * Second) << 2;
    // The offset grows here but the stream time falls, and that alone is enough to drop the
    // record.
    QTest::newRow("time backwards") << point(2, Second) + point(20, 0) << 1;
    // Packet 5000 lies outside the 1000 packets that indexFile() gives as the segment's size.
    QTest::newRow("key frame past the segment's end") << point(2, 0) + point(5000, Second) << 1;
    // A key frame in packet 0 puts the PAT at -376 and the PMT at -188, offsets no file has.
    QTest::newRow("tables after the key frame") << point(0, 0) + point(20, Second) << 1;
    // Records are read at fixed steps from the start of the file, so a shift of seven bytes spoils
    // all three.
    QTest::newRow("garbage before") << QByteArray(7, 'x') + three << 0;
    QTest::newRow("garbage record between") << point(2, 0) + QByteArray(TimeshiftIndexFile::RecordSize, 'x')
                                                   + point(40, Second)
                                            << 2;
}

void TestTimeshiftBuffer::indexFile()
{
    QFETCH(QByteArray, file);
    QFETCH(int, points);
    // The segment is said to be 1000 packets long, the bound for the offsets in the records.
    const QList<TimeshiftPoint> parsed = TimeshiftIndexFile::parse(file, 1000 * 188);
    QCOMPARE(parsed.size(), points);
    for (qsizetype i = 1; i < parsed.size(); ++i)
        QVERIFY(parsed[i].keyFrameOffset > parsed[i - 1].keyFrameOffset);
}

void TestTimeshiftBuffer::segmentsRollOver_data()
{
    QTest::addColumn<qint64>("segmentBytes");
    QTest::addColumn<int>("segmentMs");
    QTest::addColumn<int>("bodies");
    QTest::addColumn<int>("segments");
    // Ten groups of a second each.
    QTest::newRow("by length: 2 s") << (qint64(8) << 20) << 2000 << 10 << 5;
    // Key frames come at 0 to 9 s, and segments close at 3, 6 and 9 s: three groups three times,
    // then the last group alone.
    QTest::newRow("by length: 3 s") << (qint64(8) << 20) << 3000 << 10 << 4;
    // A group is 33 packets here. One group stays under 64 and two go over, so each segment takes
    // two groups. Length plays no part at 60 s.
    QTest::newRow("by size: 64 packets") << qint64(64 * 188) << 60000 << 30 << 5;
    QTest::newRow("neither") << (qint64(8) << 20) << 60000 << 10 << 1;
}

// Segments close at the first key frame after their size or length; each
// starts with the tables and a key frame, and its index points at them.
void TestTimeshiftBuffer::segmentsRollOver()
{
    QFETCH(qint64, segmentBytes);
    QFETCH(int, segmentMs);
    QFETCH(int, bodies);
    QFETCH(int, segments);
    TimeshiftLimits limits;
    limits.segmentBytes = segmentBytes;
    limits.segmentLength = std::chrono::milliseconds(segmentMs);
    Rig rig(limits);
    Channel channel(1000 * Second, bodies);
    rig.feed(channel.groups(10));
    // finish() closes the last segment, and waiting for the writer makes sure files and catalogue
    // are complete before they are compared.
    rig.buffer.finish();
    rig.buffer.waitUntilWritten();
    const auto catalogue = rig.buffer.catalogue();
    const std::vector<TimeshiftSegment> kept = catalogue->segments();
    QCOMPARE(int(kept.size()), segments);
    int points = 0;
    for (const TimeshiftSegment &segment : kept) {
        QFile data(catalogue->segmentPath(segment.number));
        QVERIFY(data.open(QIODevice::ReadOnly));
        const QByteArray bytes = data.readAll();
        QCOMPARE(bytes.size(), segment.bytes);
        QVERIFY(!segment.open);
        QVERIFY(parse(bytes).starts);
        QFile index(catalogue->indexPath(segment.number));
        QVERIFY(index.open(QIODevice::ReadOnly));
        const QList<TimeshiftPoint> found = TimeshiftIndexFile::parse(index.readAll(), segment.bytes);
        QVERIFY(!found.isEmpty());
        // The PAT and PMT fill the first two packets of every segment, so its first key frame is
        // always the third.
        QCOMPARE(found.first().keyFrameOffset, 2 * 188);
        QCOMPARE(found.first().streamTime, segment.firstTime);
        for (const TimeshiftPoint &point : found) {
            // Puts together just the three packets the index points at; they must read as PAT, PMT
            // and key frame wherever in the segment they lie.
            QCOMPARE(parse(bytes.mid(point.patOffset, 188) + bytes.mid(point.pmtOffset, 188)
                           + bytes.mid(point.keyFrameOffset, 188))
                         .starts,
                     true);
            // feed() was given no pace, so the wall clock never left its start.
            QCOMPARE(point.wallMs, StartWallMs);
        }
        points += int(found.size());
    }
    QCOMPARE(points, 10); // a point per key frame, a second apart
}

void TestTimeshiftBuffer::caps_data()
{
    QTest::addColumn<int>("lengthMs");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<qint64>("room"); // free space the disk may lose
    QTest::addColumn<int>("bodies");
    // Each row feeds 40 groups of a second; the cap that holds least wins.
    QTest::newRow("length 5 s") << 5000 << (qint64(4) << 30) << (qint64(1) << 40) << 30;
    // A group is 33 packets, 6204 bytes, so 100000 bytes hold about 16 of the 40 groups.
    QTest::newRow("size 100 KB") << 3600000 << qint64(100000) << (qint64(1) << 40) << 30;
    QTest::newRow("free space 100 KB") << 3600000 << (qint64(4) << 30) << qint64(100000) << 30;
    // Eight seconds are 49632 bytes, far below the 400000 allowed, so the length decides.
    QTest::newRow("length, with size to spare") << 8000 << qint64(400000) << (qint64(1) << 40) << 30;
    QTest::newRow("size, with free space to spare") << 3600000 << qint64(80000) << qint64(200000) << 30;
}

void TestTimeshiftBuffer::caps()
{
    QFETCH(int, lengthMs);
    QFETCH(qint64, maxBytes);
    QFETCH(qint64, room);
    QFETCH(int, bodies);
    TimeshiftLimits limits;
    limits.length = std::chrono::milliseconds(lengthMs);
    limits.maxBytes = maxBytes;
    limits.minFreeBytes = qint64(1) << 30;
    limits.segmentLength = std::chrono::milliseconds(1000);
    Rig rig(limits);
    // The disk holds the minimum that must stay free plus `room`, so the buffer's files may take
    // `room` bytes and no more.
    rig.disk.capacity = limits.minFreeBytes + room;
    Channel channel(1000 * Second, bodies);
    // PAT, PMT and key frame, then the bodies.
    const qint64 groupBytes = (3 + bodies) * 188;
    qint64 largestHeld = 0;
    for (int i = 0; i < 40; ++i) {
        rig.feed(channel.group());
        // Waiting after each group lets the checks below see every stage of filling and dropping,
        // not just the end.
        rig.buffer.waitUntilWritten();
        QVERIFY(!rig.buffer.hasEnded());
        const qint64 held = filesBytes(rig.buffer.folder());
        largestHeld = std::max(largestHeld, held);
        QVERIFY2(held <= maxBytes, qPrintable(QString::number(held)));
        QVERIFY(rig.buffer.catalogue()->spanTicks() <= lengthMs * 90);
    }
    QVERIFY(rig.disk.lowestFree >= limits.minFreeBytes);
    // The oldest went first: what is left is the newest, in order.
    const std::vector<TimeshiftSegment> kept = rig.buffer.catalogue()->segments();
    // With fewer than two segments the loop below would compare nothing.
    QVERIFY(kept.size() >= 2);
    for (size_t i = 1; i < kept.size(); ++i)
        QCOMPARE(kept[i].number, kept[i - 1].number + 1);
    // Opened before finish(), at the newest key frame. Once the buffer is finished it ends after
    // that group, so only group 39 may come out.
    auto live = rig.buffer.openReader(TimeshiftMoment::live());
    rig.buffer.finish();
    QCOMPARE(groupsIn(parse(readAll(*live)), channel), QList<int>{39});
    // And the cap was used, not undercut by more than two segments.
    const qint64 cap = std::min({maxBytes, room, qint64(lengthMs) / 1000 * groupBytes});
    // For the row of 5 s the cap is 31020 bytes and two segments of slack are 24064, so at least
    // 6956 bytes must have been held at some point.
    QVERIFY2(largestHeld >= cap - 2 * std::max<qint64>(64 * 188, groupBytes + 400), qPrintable(QString::number(largestHeld)));
}

void TestTimeshiftBuffer::lookUps_data()
{
    QTest::addColumn<qint64>("firstPts");
    QTest::addColumn<bool>("fromOldest");
    QTest::addColumn<qint64>("ms"); // after the first key frame, or the stream time offset
    QTest::addColumn<int>("group");
    // Ten groups of a second, segments of two: boundaries at 2, 4, 6, 8 s.
    for (const qint64 first : {1000 * Second, (Wrap - 3 * Second) / 90 * 90}) { // whole milliseconds
        // The second start lies just over 3 s before the wrap, so the key frames of groups 0 to 3
        // come before it and those of 4 to 9 after. The suffix keeps the row names apart.
        const QByteArray wrap = first > Wrap / 2 ? " (across the wrap)" : "";
        auto row = [&](const char *name) -> QTestData & { return QTest::newRow((QByteArray(name) + wrap).constData()); };
        row("before the oldest") << first << false << qint64(-5000) << 0;
        row("the oldest") << first << false << qint64(0) << 0;
        row("within a group") << first << false << qint64(1500) << 1;
        // This row and the next two straddle the boundary at 2 s: 1999 ms still belongs to group 1
        // in the first segment, 2000 ms is the key frame that opens the second.
        row("just before a segment boundary") << first << false << qint64(1999) << 1;
        row("at a segment boundary") << first << false << qint64(2000) << 2;
        row("just after a segment boundary") << first << false << qint64(2001) << 2;
        row("the newest") << first << false << qint64(9000) << 9;
        row("past the newest") << first << false << qint64(60000) << 9;
        row("from the oldest: 0") << first << true << qint64(0) << 0;
        row("from the oldest: 4.999 s") << first << true << qint64(4999) << 4;
        row("from the oldest: 5 s") << first << true << qint64(5000) << 5;
        // A moment before the oldest key frame is moved up to it, just as one past the newest is
        // moved back.
        row("from the oldest: before it") << first << true << qint64(-1) << 0;
        row("from the oldest: past the newest") << first << true << qint64(3600000) << 9;
    }
}

// A reader starts with the tables and the key frame at or before its
// moment, then gives the stream as it came, through the segments.
void TestTimeshiftBuffer::lookUps()
{
    QFETCH(qint64, firstPts);
    QFETCH(bool, fromOldest);
    QFETCH(qint64, ms);
    QFETCH(int, group);
    TimeshiftLimits limits;
    limits.segmentLength = std::chrono::milliseconds(2000);
    Rig rig(limits);
    Channel channel(firstPts);
    const QByteArray stream = channel.groups(10);
    rig.feed(stream);
    rig.buffer.finish();
    rig.buffer.waitUntilWritten();
    QCOMPARE(int(rig.buffer.catalogue()->segments().size()), 5);
    // Both kinds of moment are given in milliseconds: one counted from the oldest point kept, the
    // other on the stream's own time line, hence the division of ticks by 90.
    auto reader = rig.buffer.openReader(fromOldest ? TimeshiftMoment::fromOldest(ms)
                                                   : TimeshiftMoment::streamTime((firstPts + ms * 90) / 90));
    const QByteArray bytes = readAll(*reader);
    const Parsed parsed = parse(bytes);
    QVERIFY(parsed.whole);
    QVERIFY(parsed.starts);
    QCOMPARE(groupsIn(parsed, channel), range(group, 9));
    // The expected time is not cut to 33 bits, so beyond the wrap the reader's stream time must go
    // on growing.
    QCOMPARE(reader->startPoint()->streamTime, firstPts + group * Second);
    QCOMPARE(reader->skips(), 0);
    QCOMPARE(reader->bytesDelivered(), bytes.size());
    // After the tables and key frame: the stream as sent, but for the tables
    // each later segment starts with.
    const qsizetype keyFrameAt = stream.indexOf(keyFrame(firstPts + group * Second));
    QByteArray expected = stream.mid(keyFrameAt);
    // Leaves out the tables the reader began with; `expected` starts at the key frame itself.
    QByteArray got = bytes.mid(2 * 188);
    const QByteArray tables = pat() + pmt(0x1b);
    // A group's own tables arrive before its key frame and so end the old segment, while the new
    // one opens with copies. Each boundary therefore gives the tables twice in a row; folding the
    // pairs into one must give back the stream as sent.
    QCOMPARE(got.replace(tables + tables, tables), expected);
}

// A new connection: the bytes before its first key frame are not kept, and
// it starts a segment marked as after a gap.
void TestTimeshiftBuffer::restartIsAGap()
{
    Rig rig;
    Channel channel;
    rig.feed(channel.groups(4));
    rig.buffer.restart();
    // The four bytes of text also put the packets off their 188-byte steps, so the buffer has to
    // find the sync again. Serials from 9000 on are far from any the channel uses here.
    rig.feed(QByteArray("junk") + body(9000) + body(9001));
    rig.feed(channel.groups(3));
    rig.buffer.finish();
    rig.buffer.waitUntilWritten();
    QCOMPARE(rig.buffer.gaps(), 1);
    const auto catalogue = rig.buffer.catalogue();
    const std::vector<TimeshiftSegment> kept = catalogue->segments();
    // With default limits these few seconds fit one segment, so the second comes from the restart
    // alone.
    QCOMPARE(int(kept.size()), 2);
    QFile index(catalogue->indexPath(kept[1].number));
    QVERIFY(index.open(QIODevice::ReadOnly));
    const QList<TimeshiftPoint> points = TimeshiftIndexFile::parse(index.readAll(), kept[1].bytes);
    // Only the key frame right after the gap carries the mark; later ones in the same segment do
    // not.
    QVERIFY(points.first().afterGap);
    QVERIFY(!points.last().afterGap);
    auto reader = rig.buffer.openReader(TimeshiftMoment::fromOldest(0));
    const QByteArray bytes = readAll(*reader);
    const Parsed parsed = parse(bytes);
    QVERIFY(parsed.whole && parsed.starts);
    QCOMPARE(groupsIn(parsed, channel), range(0, 6));
    QVERIFY(!bytes.contains(body(9000)));
}

// A disk that does not keep up: append() goes on at once, what does not fit
// the queue is dropped, counted once with one log line, and the buffer
// continues at the next key frame.
void TestTimeshiftBuffer::fullQueueIsAGapAndAppendNeverWaits()
{
    TimeshiftLimits limits;
    // 26320 bytes, about ten groups, against the 122200 bytes of the fifty groups fed while the
    // disk stands still.
    limits.queueBytes = 20 * 1316;
    limits.freeSpaceCheckBytes = 0; // read before every write: the reading stalls it
    Rig rig(limits);
    Channel channel;
    rig.feed(channel.groups(2));
    rig.buffer.waitUntilWritten();
    rig.disk.setGate(false);
    // Gives the writer something to write, which leads it into the closed gate. The next line
    // waits until it is there, so the queue cannot drain during the big feed.
    rig.feed(channel.group());
    QTRY_VERIFY(rig.disk.stalled.load());
    rig.feed(channel.groups(50)); // returns although the writer stands still
    QCOMPARE(rig.buffer.gaps(), 1);
    rig.disk.setGate(true);
    rig.buffer.waitUntilWritten();
    // Sent when the queue is empty again, so these key frames are kept and the buffer can pick up
    // from one of them at the latest.
    rig.feed(channel.groups(3));
    rig.buffer.finish();
    rig.buffer.waitUntilWritten();
    QCOMPARE(countLines("does not keep up"), 1);
    auto reader = rig.buffer.openReader(TimeshiftMoment::fromOldest(0));
    const Parsed parsed = parse(readAll(*reader));
    QVERIFY(parsed.whole && parsed.starts);
    const QList<int> groups = groupsIn(parsed, channel);
    QCOMPARE(groups.first(), 0);
    // 2 + 1 + 50 + 3 groups were sent, numbered 0 to 55. The last must be there and some in
    // between must be missing.
    QCOMPARE(groups.last(), 55);
    QVERIFY(groups.size() < 56);
    for (qsizetype i = 1; i < groups.size(); ++i)
        QVERIFY(groups[i] > groups[i - 1]);
    // After the gap a segment starts with the tables and its key frame.
    for (qsizetype i = 1; i < parsed.kinds.size(); ++i)
        if (parsed.kinds[i] == Kind::RandomAccess && channel.groupOf(parsed.packets[i]) != groups.first())
            QCOMPARE(parsed.kinds[i - 1], Kind::Pmt);
}

// A stalled disk and a source that delivers a byte at a time: the queue's
// bound holds for its bookkeeping too.
void TestTimeshiftBuffer::queueOfTinyChunksStaysSmall()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the sanitizers' allocators do not report through mallinfo2");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    QSKIP("the sanitizers' allocators do not report through mallinfo2");
#endif
#endif
    TimeshiftLimits limits;
    limits.queueBytes = 64 * 1024;
    // Makes the writer read the free space before each write, so the closed gate stops it.
    limits.freeSpaceCheckBytes = 0;
    Rig rig(limits);
    Channel channel;
    rig.feed(channel.groups(1));
    rig.buffer.waitUntilWritten();
    rig.disk.setGate(false);
    rig.feed(channel.group());
    QTRY_VERIFY(rig.disk.stalled.load());
    // 200 groups are 488800 bytes, well over the queue's 65536. They are built before the first
    // measurement so that they do not count as growth.
    const QByteArray bytes = channel.groups(200);
    malloc_trim(0);
    // Bytes in use on the heap, as glibc counts them.
    const size_t before = mallinfo2().uordblks;
    for (const char byte : bytes)
        rig.buffer.append(QByteArrayView(&byte, 1));
    const size_t after = mallinfo2().uordblks;
    QCOMPARE(rig.buffer.gaps(), 1);
    // Allows 256 KB for a queue of 64 KB. A heap block of its own for each queued byte would take
    // many times that.
    QVERIFY2(after < before + 4 * limits.queueBytes, qPrintable(QStringLiteral("%1 -> %2 bytes").arg(before).arg(after)));
}

void TestTimeshiftBuffer::failedWriteEndsTheBuffer_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("the folder removed") << "removed";
    QTest::newRow("the disk full (write fails)") << "full";
    QTest::newRow("no permission") << "read-only";
    QTest::newRow("free space unknown") << "unknown";
    QTest::newRow("free space below the minimum") << "no room";
}

// A write that fails ends the buffer with one log line; appending goes on
// without effect, readers end after what was written.
void TestTimeshiftBuffer::failedWriteEndsTheBuffer()
{
    // The word from the data row picks which fault is set up below.
    QFETCH(QString, fault);
    if (fault == "read-only" && geteuid() == 0)
        QSKIP("root writes into read-only folders");
    if (fault == "full" && !QFile::exists("/dev/full"))
        QSKIP("no /dev/full");
    TimeshiftLimits limits;
    limits.segmentLength = std::chrono::milliseconds(2000);
    limits.minFreeBytes = 1000;
    limits.freeSpaceCheckBytes = 0;
    // Declared outside the block so that the folder can be looked for once the buffer is gone.
    QString folder;
    {
        Rig rig(limits);
        Channel channel;
        // Groups 0 and 1 fill segment 0 and group 2 opens segment 1. Number 2 does not exist yet,
        // which lets the "full" fault take its name in advance.
        rig.feed(channel.groups(3)); // the second segment is open
        rig.buffer.waitUntilWritten();
        folder = rig.buffer.folder();
        QVERIFY(QFileInfo(folder).isDir());
        const QString next = rig.buffer.catalogue()->segmentPath(2);
        if (fault == "removed")
            QVERIFY(QDir(folder).removeRecursively());
        else if (fault == "full")
            QVERIFY(QFile::link("/dev/full", next));
        else if (fault == "read-only")
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        else if (fault == "unknown")
            rig.disk.unknown = true;
        else
            rig.disk.capacity = limits.minFreeBytes + 100; // even without the older segment
        rig.feed(channel.groups(3));
        rig.buffer.waitUntilWritten();
        QVERIFY(rig.buffer.hasEnded());
        // Neither more data nor a restart may bring an ended buffer back or log a second line.
        rig.feed(channel.groups(3));
        rig.buffer.restart();
        QCOMPARE(countLines("Time-shift buffer ended"), 1);
        // With the folder removed there is nothing left to read.
        if (fault != "removed") {
            auto reader = rig.buffer.openReader(TimeshiftMoment::fromOldest(0));
            const Parsed parsed = parse(readAll(*reader)); // ends: nothing more will come
            QVERIFY(parsed.whole && parsed.starts);
            QCOMPARE(groupsIn(parsed, channel).first(), 0);
        }
        // Without write permission the files in the folder could not be deleted. The result is
        // ignored because the folder may already be gone.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QVERIFY(!QFileInfo::exists(folder));
}

void TestTimeshiftBuffer::damagedFilesAreSkipped_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QList<int>>("groups");
    QTest::addColumn<bool>("skipped");
    // Six groups, segments of two: [0 1] [2 3] [4 5].
    QTest::newRow("garbage in a segment") << "garbage" << QList<int>{0, 1, 2, 3, 4, 5} << true;
    // Segment 1 is cut inside group 2: its key frame is still there, group 3 is lost, and reading
    // goes on with segment 2.
    QTest::newRow("a segment cut short") << "truncated" << QList<int>{0, 1, 2, 4, 5} << true;
    QTest::newRow("a segment gone") << "missing" << QList<int>{0, 1, 4, 5} << true;
    // The first record of segment 0 is the one spoiled, so the oldest point left is group 1. The
    // reader simply starts later, which is not a skip.
    QTest::newRow("an index record damaged") << "index" << QList<int>{1, 2, 3, 4, 5} << false;
    // Without its index segment 0 offers no point to start from, so the oldest moment is in
    // segment 1.
    QTest::newRow("an index gone") << "no index" << QList<int>{2, 3, 4, 5} << false;
    // The index still points at the spot, but the packet there is no key frame any more, so the
    // start moves on to group 1.
    QTest::newRow("a key frame overwritten") << "key frame" << QList<int>{1, 2, 3, 4, 5} << false;
}

// Every continuation after damage starts with the tables and a key frame.
void TestTimeshiftBuffer::damagedFilesAreSkipped()
{
    QFETCH(QString, damage);
    QFETCH(QList<int>, groups);
    QFETCH(bool, skipped);
    TimeshiftLimits limits;
    limits.segmentLength = std::chrono::milliseconds(2000);
    Rig rig(limits);
    Channel channel;
    rig.feed(channel.groups(6));
    rig.buffer.finish();
    rig.buffer.waitUntilWritten();
    const auto catalogue = rig.buffer.catalogue();
    QCOMPARE(int(catalogue->segments().size()), 3);
    if (damage == "garbage" || damage == "truncated") {
        QFile file(catalogue->segmentPath(1));
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Two table copies, the key frame and four bodies come before this offset, so it is a
        // packet boundary within group 2.
        const qint64 inGroup2 = 2 * 188 + 5 * 188; // copies, key frame, bodies
        if (damage == "garbage") {
            QVERIFY(file.seek(inGroup2));
            // 300 zero bytes wipe one packet and 112 bytes of the next, which takes out two sync
            // bytes in a row.
            file.write(QByteArray(300, '\0'));
        } else {
            // Leaves 100 bytes of a packet at the end; they must not reach the reader, as `whole`
            // checks below.
            QVERIFY(file.resize(inGroup2 + 100));
        }
    } else if (damage == "missing") {
        QVERIFY(QFile::remove(catalogue->segmentPath(1)));
    } else if (damage == "index") {
        QFile file(catalogue->indexPath(0));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(20));
        file.write("x");
    } else if (damage == "no index") {
        QVERIFY(QFile::remove(catalogue->indexPath(0)));
    } else {
        QFile file(catalogue->segmentPath(0));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(2 * 188));
        // A well-formed packet in the key frame's place: a check of the sync byte alone would not
        // notice the change.
        file.write(body(7777));
    }
    auto reader = rig.buffer.openReader(TimeshiftMoment::fromOldest(0));
    const QByteArray bytes = readAll(*reader);
    const Parsed parsed = parse(bytes);
    QVERIFY(parsed.whole);
    QVERIFY(parsed.starts);
    QCOMPARE(groupsIn(parsed, channel), groups);
    QCOMPARE(reader->skips() > 0, skipped);
    for (qsizetype i = 1; i < parsed.kinds.size(); ++i)
        if (parsed.kinds[i] == Kind::RandomAccess)
            QCOMPARE(parsed.kinds[i - 1], Kind::Pmt);
}

// A reader paused longer than the buffer keeps continues at the oldest kept.
void TestTimeshiftBuffer::positionThatFellOutContinuesAtOldest()
{
    TimeshiftLimits limits;
    limits.length = std::chrono::milliseconds(4000);
    Rig rig(limits);
    Channel channel;
    rig.feed(channel.groups(3));
    rig.buffer.waitUntilWritten();
    auto reader = rig.buffer.openReader(TimeshiftMoment::fromOldest(0));
    // Exactly three packets, so what is read later can be joined on without breaking the packet
    // steps.
    QByteArray start(3 * 188, Qt::Uninitialized);
    QCOMPARE(reader->read(start.data(), start.size()), start.size()); // the tables and key frame 0
    rig.feed(channel.groups(20));
    rig.buffer.finish();
    rig.buffer.waitUntilWritten();
    // Taken from the catalogue, as the group that is now oldest depends on where segments happened
    // to close.
    const qint64 oldest = rig.buffer.catalogue()->segments().front().firstTime;
    const Parsed parsed = parse(start + readAll(*reader));
    QVERIFY(parsed.whole && parsed.starts);
    const QList<int> groups = groupsIn(parsed, channel);
    QCOMPARE(groups.first(), 0);
    // Turns stream time back into a group number: a first time of 1018 s would be group 18.
    QCOMPARE(groups.at(1), int((oldest - 1000 * Second) / Second));
    QVERIFY(groups.at(1) > 10);
    QCOMPARE(groups.last(), 22);
    QCOMPARE(reader->skips(), 1);
}

// At the newest byte a read waits, and gets what the writer adds.
void TestTimeshiftBuffer::readerAtLiveEdgeGetsNewBytes()
{
    Rig rig;
    Channel channel;
    rig.feed(channel.groups(3));
    rig.buffer.waitUntilWritten();
    auto reader = rig.buffer.openReader(TimeshiftMoment::live());
    // Guards `got`, which the player thread fills while the test looks into it.
    std::mutex mutex;
    QByteArray got;
    std::atomic<bool> done{false};
    std::thread player([&] {
        char chunk[1000];
        while (const qint64 n = reader->read(chunk, sizeof chunk)) {
            std::lock_guard lock(mutex);
            got.append(chunk, n);
        }
        done = true;
    });
    auto have = [&](const QByteArray &packet) {
        std::lock_guard lock(mutex);
        return got.contains(packet);
    };
    QTRY_VERIFY(have(body(29)));
    // Shows that the reader has used up all there is, so what comes next can only be bytes written
    // while it waited.
    QTRY_VERIFY(reader->isWaiting());
    rig.feed(channel.groups(2));
    QTRY_VERIFY(have(body(49)));
    // Makes the waiting read return 0, which ends the player's loop. It has to come before join(),
    // which would otherwise wait for ever.
    rig.buffer.finish();
    QTRY_VERIFY(done.load());
    player.join();
    const Parsed parsed = parse(got);
    QVERIFY(parsed.whole && parsed.starts);
    QCOMPARE(groupsIn(parsed, channel), (QList<int>{2, 3, 4}));
}

void TestTimeshiftBuffer::cancelEndsWaitingRead()
{
    Rig rig;
    Channel channel;
    rig.feed(channel.groups(1));
    for (const bool empty : {true, false}) {
        // An empty buffer waits for its first key frame, a filled one at its newest byte.
        Rig fresh;
        TimeshiftBuffer &buffer = empty ? fresh.buffer : rig.buffer;
        auto reader = buffer.openReader(TimeshiftMoment::live());
        std::atomic<bool> done{false};
        std::thread player([&] {
            char chunk[1000];
            while (reader->read(chunk, sizeof chunk) > 0) {
            }
            done = true;
        });
        // Cancelling only once the read waits makes sure a blocked read is woken, not merely one
        // that had yet to begin.
        QTRY_VERIFY(reader->isWaiting());
        reader->cancel();
        QTRY_VERIFY(done.load());
        player.join();
        char byte;
        // Cancelling lasts: later reads return 0 at once instead of waiting again.
        QCOMPARE(reader->read(&byte, 1), 0);
        QVERIFY(reader->isCancelled());
    }
}

void TestTimeshiftBuffer::leftoversOfCrashedRuns_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QList<qint64>>("running");
    QTest::addColumn<QStringList>("kept");
    // This run is process 4242.
    QTest::newRow("a crashed run") << QStringList{"run-100"} << QList<qint64>{} << QStringList{"run-4242"};
    QTest::newRow("a run still going") << QStringList{"run-200"} << QList<qint64>{200}
                                       << QStringList{"run-200", "run-4242"};
    // Process ids come round again, so a folder with this run's own name can be left from a crash.
    // The name stays, but what was in it must go.
    QTest::newRow("an earlier run with this id") << QStringList{"run-4242"} << QList<qint64>{}
                                                 << QStringList{"run-4242"};
    // "run-x" has no process id after the prefix and "cache" has no prefix; neither may be
    // touched.
    QTest::newRow("not a run's") << QStringList{"run-x", "cache"} << QList<qint64>{}
                                 << QStringList{"cache", "run-4242", "run-x"};
    QTest::newRow("several") << QStringList{"run-1", "run-2", "run-3"} << QList<qint64>{2}
                             << QStringList{"run-2", "run-4242"};
}

// Each run keeps its buffers in a folder named by its process id; the next
// start removes the folders of runs that are gone.
void TestTimeshiftBuffer::leftoversOfCrashedRuns()
{
    QFETCH(QStringList, folders);
    QFETCH(QList<qint64>, running);
    QFETCH(QStringList, kept);
    QTemporaryDir dir;
    for (const QString &folder : folders) {
        QVERIFY(QDir(dir.path()).mkpath(folder + "/buffer-abc"));
        QFile file(dir.filePath(folder + "/buffer-abc/00000000.ts"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("left");
    }
    {
        // The list of running processes comes from the data row, so the outcome does not depend on
        // what runs on this machine.
        TimeshiftRunFolder run(dir.path(), 4242, [&](qint64 pid) { return running.contains(pid); });
        QCOMPARE(run.path(), dir.filePath("run-4242"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name), kept);
        QVERIFY(QDir(run.path()).isEmpty());
    }
    // A run that ends in good order takes its own folder with it.
    QVERIFY(!QFileInfo::exists(dir.filePath("run-4242")));
    QVERIFY(TimeshiftRunFolder::processRunning(TimeshiftRunFolder::currentPid()));
}

void TestTimeshiftBuffer::folderGoesWithTheBuffer()
{
    QTemporaryDir dir;
    QString folder;
    {
        TimeshiftBuffer buffer(dir.path() + "/run", TimeshiftLimits{});
        folder = buffer.folder();
        Channel channel;
        const QByteArray bytes = channel.groups(5);
        buffer.append(bytes);
        buffer.waitUntilWritten();
        // More than the stream itself, because the index is counted too.
        QVERIFY(filesBytes(folder) > bytes.size());
        auto reader = buffer.openReader(TimeshiftMoment::live()); // outlives the buffer, ends with it
    }
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(QDir(dir.path() + "/run").isEmpty());
}

// A channel made by ffmpeg, written at its own pace and read back from
// 4.5 s: a stream ffprobe reads without errors, starting with a key frame
// at or before that moment.
void TestTimeshiftBuffer::realStreamWrittenAndReadBack()
{
    QTemporaryDir streams;
    const QString source = streams.filePath("red.ts");
    QVERIFY(TestStreams::makeChannel(source, "red", 10, 25));
    QFile file(source);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray stream = file.readAll();
    TimeshiftLimits limits;
    limits.segmentLength = std::chrono::milliseconds(3000);
    Rig rig(limits);
    // Spreads 10 s of wall clock over the chunks. A file of 1000000 bytes is 760 chunks of 13 ms,
    // 9.88 s in all; the division rounds down, so the clock does not run ahead of the 10 s.
    rig.feed(stream, 10000 / (stream.size() / 1316 + 1));
    rig.buffer.finish();
    rig.buffer.waitUntilWritten();
    const auto catalogue = rig.buffer.catalogue();
    QVERIFY(catalogue->segments().size() >= 3);
    QVERIFY(catalogue->spanTicks() >= 9 * Second);
    auto reader = rig.buffer.openReader(TimeshiftMoment::fromOldest(4500));
    const QByteArray bytes = readAll(*reader);
    const Parsed parsed = parse(bytes);
    QVERIFY(parsed.whole && parsed.starts);
    const qint64 startMs = (reader->startPoint()->streamTime - catalogue->segments().front().firstTime) / 90;
    // With a key frame every second, the one at or before 4.5 s is less than a second back; 40 ms
    // more allow for one picture at 25 a second.
    QVERIFY2(startMs <= 4500 && startMs > 4500 - 1000 - 40, qPrintable(QString::number(startMs)));
    QVERIFY(reader->startPoint()->wallMs > StartWallMs);

    const QString out = streams.filePath("back.ts");
    QFile written(out);
    QVERIFY(written.open(QIODevice::WriteOnly));
    written.write(bytes);
    written.close();
    QProcess probe;
    // Prints one line per picture, 1 for a key frame and 0 otherwise. At this log level ffprobe
    // writes only errors, so its error output must stay empty.
    probe.start("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries", "frame=key_frame",
                            "-of", "csv=p=0", out});
    QVERIFY(probe.waitForFinished(60000));
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(probe.readAllStandardError(), QByteArray());
    const QList<QByteArray> frames = probe.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(frames.first().trimmed(), QByteArray("1"));
    // From 4 s to the end of 10 s at 25 pictures a second.
    QVERIFY2(std::abs(frames.size() - 150) <= 2, qPrintable(QString::number(frames.size())));
}

// The buffer keeps the stream on disk: heap use stays where it was after
// 150 MB more, and the files stay under the cap.
void TestTimeshiftBuffer::memoryStaysFlat()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the sanitizers' allocators do not report through mallinfo2");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    QSKIP("the sanitizers' allocators do not report through mallinfo2");
#endif
#endif
    TimeshiftLimits limits;
    limits.maxBytes = qint64(16) << 20;
    Rig rig(limits);
    Channel channel(1000 * Second, 400); // 75 KB a second
    auto feedMegabytes = [&](int megabytes) {
        for (qint64 fed = 0; fed < qint64(megabytes) << 20;) {
            const QByteArray group = channel.group();
            // 75764 bytes are 58 chunks of 17 ms, so a group moves the clock by 986 ms, close to
            // its one second of stream.
            rig.feed(group, 1000 / (group.size() / 1316 + 1));
            fed += group.size();
            rig.buffer.waitUntilWritten(); // at the disk's pace: no gaps
        }
    };
    // Stays open and unread the whole time, so anything the buffer piled up for an idle reader
    // would show in the heap figures.
    auto reader = rig.buffer.openReader(TimeshiftMoment::live());
    // Goes past the 16 MB cap first, so that old segments are already being dropped when the first
    // measurement is taken.
    feedMegabytes(30);
    malloc_trim(0);
    const size_t before = mallinfo2().uordblks;
    feedMegabytes(150);
    malloc_trim(0);
    const size_t after = mallinfo2().uordblks;
    QCOMPARE(rig.buffer.gaps(), 0);
    QVERIFY(!rig.buffer.hasEnded());
    QVERIFY(filesBytes(rig.buffer.folder()) <= limits.maxBytes);
    // The 1 MB of slack also has to cover the test's own growth: the channel remembers a key-frame
    // packet for each of some 2080 groups, roughly 400 KB.
    QVERIFY2(after < before + (1 << 20), qPrintable(QStringLiteral("%1 -> %2 bytes").arg(before).arg(after)));
}

// Runs the slots under a core application, without a display.
QTEST_GUILESS_MAIN(TestTimeshiftBuffer)
#include "tst_timeshift_buffer.moc"
