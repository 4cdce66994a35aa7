// Fuzzer of the time-shift buffer's files read back: the input makes a
// stream (picture groups with time stamps, jumps, new connections,
// garbage), the real TimeshiftBuffer writes it into segment and index
// files, the input then damages those files (bytes overwritten, files cut
// short, extended, removed) and a TimeshiftReader reads them from a moment
// the input picks, at read sizes it picks.
//
// Checks:
// - the reader ends (the buffer has ended) and hands out whole packets,
//   each with its sync byte, no more than the files hold and the tables
//   and key frame of every continuation;
// - what it hands out starts with a PAT, a PMT and a key frame (as the
//   stream's own index reads them), whenever it hands out anything;
// - without damage it hands out something whenever the buffer holds a
//   segment, starting at the key frame at or before its moment (or the
//   oldest), and it skips nothing.
//
// Input: byte 0 picks the moment and the read size; then stream operations,
// one byte each (value modulo 8) with the argument bytes they need; a byte
// 0xff ends them and the rest are damage operations, four bytes each.

#include "live/timeshift_buffer.h"
#include "live/timeshift_reader.h"
#include "live/ts_stream_index.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "TIMESHIFT READER FAULT: %s\n", what);
    std::abort();
}

class Input {
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_at >= m_size; }
    uint8_t next() { return m_at < m_size ? m_data[m_at++] : 0; }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

constexpr int PmtPid = 0x1000;
constexpr int VideoPid = 0x100;
constexpr qint64 Wrap = qint64(1) << 33;

QByteArray packet(int pid, bool unitStart, bool randomAccess, const QByteArray &payload)
{
    QByteArray p;
    p.append(char(0x47)).append(char((unitStart ? 0x40 : 0) | (pid >> 8))).append(char(pid & 0xff)).append(char(0x30));
    const int adaptation = 183 - int(payload.size());
    p.append(char(adaptation)).append(char(randomAccess ? 0x40 : 0x00)).append(QByteArray(adaptation - 1, char(0xff)));
    return p + payload;
}

QByteArray section(QByteArray body)
{
    body.append(QByteArray(4, char(0)));
    const int length = int(body.size()) - 3;
    body[1] = char(0xb0 | (length >> 8));
    body[2] = char(length & 0xff);
    return QByteArray(1, char(0)) + body;
}

QByteArray tables()
{
    QByteArray pat = QByteArray::fromHex("000000" "0001c10000" "0001");
    pat.append(char(0xe0 | (PmtPid >> 8))).append(char(PmtPid & 0xff));
    QByteArray pmt = QByteArray::fromHex("020000" "0001c10000");
    pmt.append(char(0xe0 | (VideoPid >> 8))).append(char(VideoPid & 0xff)).append(QByteArray::fromHex("f000"));
    pmt.append(char(0x1b)).append(char(0xe0 | (VideoPid >> 8))).append(char(VideoPid & 0xff));
    pmt.append(QByteArray::fromHex("f000"));
    return packet(0, true, false, section(pat)) + packet(PmtPid, true, false, section(pmt));
}

QByteArray keyFrame(qint64 pts)
{
    pts &= Wrap - 1;
    QByteArray pes = QByteArray::fromHex("000001e00000" "8080" "05");
    pes.append(char(0x21 | ((pts >> 29) & 0x0e))).append(char((pts >> 22) & 0xff));
    pes.append(char(0x01 | ((pts >> 14) & 0xfe))).append(char((pts >> 7) & 0xff)).append(char(0x01 | ((pts << 1) & 0xfe)));
    pes.append(QByteArray::fromHex("0000000165"));
    return packet(VideoPid, true, true, pes);
}

QString folder()
{
    static const QString path = (QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath())
        + QStringLiteral("/timeshift-fuzz-%1").arg(QCoreApplication::applicationPid());
    return path;
}

struct Check {
    bool whole = true;
    bool starts = false;
};

Check check(const QByteArray &bytes)
{
    Check result;
    result.whole = bytes.size() % 188 == 0;
    for (qsizetype at = 0; at < bytes.size() && result.whole; at += 188)
        result.whole = bytes.at(at) == char(0x47);
    TsStreamIndex index;
    QList<TsStreamIndex::PacketKind> kinds;
    index.feed(bytes.first(std::min<qsizetype>(bytes.size(), 3 * 188)),
               [&](QByteArrayView, TsStreamIndex::PacketKind kind) { kinds.append(kind); });
    using Kind = TsStreamIndex::PacketKind;
    result.starts = kinds == QList<Kind>{Kind::Pat, Kind::Pmt, Kind::RandomAccess};
    return result;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input input(data, size);
    const uint8_t choice = input.next();
    const qint64 readSize = 1 + (choice >> 3) * 397;

    TimeshiftLimits limits;
    limits.segmentBytes = 64 * 188;
    limits.segmentLength = std::chrono::milliseconds(2000);
    limits.length = std::chrono::seconds(20);
    limits.minFreeBytes = 0;
    qint64 wallMs = 1'800'000'000'000;
    auto buffer = std::make_unique<TimeshiftBuffer>(folder(), limits, [&wallMs] { return wallMs; },
                                                    [](const QString &) { return qint64(1) << 40; });

    // The stream.
    qint64 pts = (qint64(choice) << 26) % Wrap;
    qint64 made = 0;
    while (!input.atEnd() && made < 256 * 1024) {
        const uint8_t op = input.next();
        if (op == 0xff)
            break;
        QByteArray bytes;
        switch (op % 8) {
        case 0: case 1: case 2: case 3: { // a picture group of a second
            bytes = tables() + keyFrame(pts);
            for (int i = 0; i < (op >> 3); ++i)
                bytes += packet(VideoPid, false, false, QByteArray(170, char(i)));
            pts = (pts + 90000) % Wrap;
            wallMs += 1000;
            break;
        }
        case 4: // a time stamp jump
            pts = (pts + (qint64(input.next()) << 25)) % Wrap;
            break;
        case 5: // a new connection
            buffer->restart();
            break;
        case 6: { // garbage
            const int length = 1 + input.next();
            for (int i = 0; i < length; ++i)
                bytes.append(char(input.next()));
            break;
        }
        case 7: // a packet cut short, as a connection breaking off leaves it
            bytes = packet(VideoPid, false, false, QByteArray(170, char(7))).first(1 + input.next() % 187);
            break;
        }
        made += bytes.size();
        buffer->append(bytes);
    }
    buffer->finish();
    buffer->waitUntilWritten();
    const auto catalogue = buffer->catalogue();
    const std::vector<TimeshiftSegment> segments = catalogue->segments();
    qint64 held = 0;
    for (const TimeshiftSegment &segment : segments)
        held += segment.bytes;

    // The damage.
    bool damaged = false;
    while (!input.atEnd() && !segments.empty()) {
        const uint8_t op = input.next();
        const TimeshiftSegment &segment = segments[input.next() % segments.size()];
        const qint64 at = (qint64(input.next()) << 8 | input.next()) * 3;
        QFile file((op & 1) ? catalogue->indexPath(segment.number) : catalogue->segmentPath(segment.number));
        damaged = true;
        switch ((op >> 1) % 4) {
        case 0: // a byte changed
            if (file.open(QIODevice::ReadWrite) && at < file.size() && file.seek(at)) {
                char byte = 0;
                file.peek(&byte, 1);
                file.write(QByteArray(1, char(byte ^ (op | 1))));
            }
            break;
        case 1: // cut short
            if (file.open(QIODevice::ReadWrite))
                file.resize(std::min(at, file.size()));
            break;
        case 2: // longer than published
            if (file.open(QIODevice::Append))
                file.write(QByteArray(1 + op, char(op)));
            break;
        case 3:
            file.remove();
            break;
        }
    }

    // Read back.
    TimeshiftMoment moment = TimeshiftMoment::live();
    if ((choice & 3) == 1)
        moment = TimeshiftMoment::fromOldest(qint64(choice >> 2) * 300);
    else if ((choice & 3) == 2 && !segments.empty())
        moment = TimeshiftMoment::streamTime(segments.front().firstTime / 90 + qint64(choice >> 2) * 300 - 2000);
    auto reader = buffer->openReader(moment);
    QByteArray out;
    QByteArray chunk(readSize, Qt::Uninitialized);
    // Every continuation adds at most its tables; each skip is one.
    const qint64 bound = held + 2 * 188 * (held / 188 + segments.size() + 1);
    while (const qint64 n = reader->read(chunk.data(), readSize)) {
        if (n < 0 || n > readSize)
            fail("a read returned a count outside the buffer");
        out.append(chunk.constData(), n);
        if (out.size() > bound)
            fail("the reader hands out more than the files hold");
    }
    const Check result = check(out);
    if (!result.whole)
        fail("the reader's output is not whole packets");
    if (!out.isEmpty() && !result.starts)
        fail("the reader's output does not start with PAT, PMT and a key frame");
    if (!damaged && !segments.empty()) {
        if (out.isEmpty())
            fail("an undamaged buffer gave nothing");
        if (reader->skips() != 0)
            fail("an undamaged buffer was skipped through");
        const qint64 oldest = segments.front().firstTime;
        const std::optional<TimeshiftPoint> start = reader->startPoint();
        if (!start)
            fail("no start point");
        if (moment.from == TimeshiftMoment::From::StreamTime && moment.ms * 90 >= oldest && start->streamTime > moment.ms * 90)
            fail("started after the asked moment");
        if (moment.from == TimeshiftMoment::From::Oldest && start->streamTime > oldest + moment.ms * 90 && start->streamTime != oldest)
            fail("started after the asked moment (from the oldest)");
    }
    if (reader->read(chunk.data(), 1) != 0)
        fail("an ended reader read again");
    buffer.reset();
    if (QDir(folder()).exists() && !QDir(folder()).isEmpty())
        fail("the buffer's folder outlived it");
    return 0;
}
