// Fuzzer of the key-frame cache and its readers at a cap of a few KiB: the
// input is a sequence of operations on one cache (stream packets and
// garbage made, bytes appended in chunks, restarts, readers opened, read
// at any size, cancelled and let go). Single-threaded: a read is only made
// when it would not wait.
//
// Checks, after every operation:
// - bytesHeld() never exceeds the cap, and no reader holds more than it;
// - a reader is opened exactly when the cache says it is servable, and
//   then holds the tables and every packet from the latest key frame on;
// - each reader's output is whole packets, in segments that each start
//   with a PAT, a PMT and a key frame (the stream's random-access packet),
//   with tables no older than those in force at that key frame, and then
//   go on with the stream's packets in order, within one connection (a
//   restart ends a segment); each segment starts at a later key frame than
//   the one before (after a skip or a restart), the first at the latest
//   when the reader was opened or later (a reader may drop what it has not
//   read for a newer key frame);
// - a cancelled reader reads nothing more; an ended one ends on a whole
//   packet.
// What the stream's packets are, their kinds and connections, comes from
// a TsStreamIndex of the fuzzer's own, fed the same bytes.
//
// Input: the first byte sets the cap (2 to 5.5 KiB); then operations, one
// byte each (its value modulo 8) with the argument bytes it needs.

#include "live/key_frame_cache.h"
#include "live/key_frame_reader.h"
#include "live/ts_stream_index.h"

#include <QByteArray>
#include <QHash>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

namespace {
using Kind = TsStreamIndex::PacketKind;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "KEY FRAME CACHE FAULT: %s\n", what);
    std::abort();
}

// KEY_FRAME_CACHE_TRACE=1 prints each operation, to see what an input does.
const bool tracing = std::getenv("KEY_FRAME_CACHE_TRACE") != nullptr;
#define trace(...) (tracing ? void(std::fprintf(stderr, __VA_ARGS__)) : void())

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

// Packets as a head-end sends them. Each carries a serial number in its
// adaptation field, so that no two are alike; no byte but the sync byte is
// 0x47, so the packet rhythm is found only where packets start.
class StreamMaker {
public:
    static constexpr int PmtPids[2] = {0x1000, 0x1001};
    static constexpr int VideoPid = 0x100;
    static constexpr int AudioPid = 0x101;

    void add(uint8_t choice, QByteArray &out)
    {
        switch (choice % 7) {
        case 0: out += packet(0, true, false, pat(PmtPids[(choice >> 3) & 1])); break;
        case 1: out += packet(PmtPids[(choice >> 3) & 1], true, false, pmt(videoTypes[(choice >> 4) % 4])); break;
        case 2: out += packet(VideoPid, true, true, pes(QByteArray::fromHex("0000000165"))); break;
        case 3: out += packet(VideoPid, true, false, pes(startCodes[(choice >> 3) % 8])); break;
        case 4: out += packet(VideoPid, false, false, QByteArray(170, char(0x33))); break;
        case 5: out += packet(AudioPid, (choice >> 3) & 1, false, QByteArray(170, char(0x44))); break;
        case 6: out += packet(0x1fff, false, false, QByteArray(170, char(0x00))); break;
        }
    }

private:
    static constexpr uint8_t videoTypes[4] = {TsStreamIndex::H264, TsStreamIndex::Hevc, TsStreamIndex::Mpeg2Video, 0x0f};
    // Picture starts without the random-access indicator: H.264 IDR, SPS
    // and a plain slice, HEVC IDR, VPS and trailing picture, MPEG-2
    // sequence header and picture.
    inline static const QByteArray startCodes[8] = {
        QByteArray::fromHex("0000000165"), QByteArray::fromHex("0000000167"), QByteArray::fromHex("0000000141"),
        QByteArray::fromHex("0000000126"), QByteArray::fromHex("0000000140"), QByteArray::fromHex("0000000102"),
        QByteArray::fromHex("000001b3"),   QByteArray::fromHex("00000100"),
    };

    QByteArray packet(int pid, bool unitStart, bool randomAccess, const QByteArray &payload)
    {
        QByteArray p;
        p.append(char(TsStreamIndex::SyncByte));
        p.append(char((unitStart ? 0x40 : 0) | ((pid >> 8) & 0x1f)));
        p.append(char(pid & 0xff));
        p.append(char(0x30)); // adaptation field and payload
        const int adaptation = 183 - int(payload.size());
        p.append(char(adaptation));
        p.append(char(randomAccess ? 0x40 : 0x00));
        const unsigned serial = m_serial++;
        for (int shift = 0; shift < 24; shift += 6)
            p.append(char(0x80 | ((serial >> shift) & 0x3f)));
        p.append(QByteArray(adaptation - 5, char(0xff)));
        p.append(payload);
        return p;
    }

    static QByteArray section(QByteArray body)
    {
        body.append(QByteArray(4, char(0))); // CRC, not checked
        const int length = int(body.size()) - 3;
        body[1] = char(0xb0 | ((length >> 8) & 0x0f));
        body[2] = char(length & 0xff);
        return QByteArray(1, char(0)) + body;
    }

    static QByteArray pat(int pmtPid)
    {
        QByteArray s = QByteArray::fromHex("000000" "0001c10000" "0001");
        s.append(char(0xe0 | (pmtPid >> 8))).append(char(pmtPid & 0xff));
        return section(s);
    }

    static QByteArray pmt(uint8_t videoType)
    {
        QByteArray s = QByteArray::fromHex("020000" "0001c10000");
        s.append(char(0xe0 | (VideoPid >> 8))).append(char(VideoPid & 0xff)).append(QByteArray::fromHex("f000"));
        s.append(char(0x0f)).append(char(0xe0 | (AudioPid >> 8))).append(char(AudioPid & 0xff));
        s.append(QByteArray::fromHex("f000"));
        s.append(char(videoType)).append(char(0xe0 | (VideoPid >> 8))).append(char(VideoPid & 0xff));
        s.append(QByteArray::fromHex("f000"));
        return section(s);
    }

    static QByteArray pes(const QByteArray &elementary)
    {
        return QByteArray::fromHex("000001e00000800000") + elementary;
    }

    unsigned m_serial = 0;
};

// Every packet the stream's index handed out, in order.
struct StreamPacket {
    QByteArray bytes;
    Kind kind;
    int connection; // restarts before it
    int latestPat;  // the PAT and PMT in force when it came, -1: none
    int latestPmt;
};

class Stream {
public:
    void feed(QByteArrayView bytes)
    {
        m_index.feed(bytes, [&](QByteArrayView packet, Kind kind) {
            const int at = int(m_packets.size());
            m_packets.push_back({packet.toByteArray(), kind, m_connection, m_latestPat, m_latestPmt});
            m_byBytes[m_packets.back().bytes].append(at);
            if (kind == Kind::Pat)
                m_latestPat = at;
            if (kind == Kind::Pmt)
                m_latestPmt = at;
            if (kind == Kind::RandomAccess)
                m_latestKeyFrame = at;
        });
    }
    void restart()
    {
        m_index.resynchronise();
        ++m_connection;
        m_latestKeyFrame = -1;
    }
    const StreamPacket &at(int i) const { return m_packets[size_t(i)]; }
    int size() const { return int(m_packets.size()); }
    QList<int> find(const QByteArray &bytes) const { return m_byBytes.value(bytes); }
    // The latest key frame of this connection, -1: none yet.
    int latestKeyFrame() const { return m_latestKeyFrame; }

private:
    TsStreamIndex m_index;
    std::vector<StreamPacket> m_packets;
    QHash<QByteArray, QList<int>> m_byBytes;
    int m_connection = 0;
    int m_latestPat = -1;
    int m_latestPmt = -1;
    int m_latestKeyFrame = -1;
};

// Where a reader's output may be after the packets read so far. More than
// one reading of it can hold while a table copy is also the stream's next
// packet.
struct Place {
    enum Phase { Opened, AfterPat, AfterPmt, InSegment } phase;
    int pat = -1;
    int pmt = -1;
    int last = -1;     // the segment's latest stream packet
    int previous = -1; // the latest stream packet of the earlier segments
    auto key() const { return std::tie(phase, pat, pmt, last, previous); }
    bool operator<(const Place &other) const { return key() < other.key(); }
};

struct TrackedReader {
    std::shared_ptr<KeyFrameReader> reader;
    int firstKeyFrame = -1; // the latest key frame when it was opened
    bool cancelled = false;
    QByteArray partial; // read bytes not yet a whole packet
    std::set<Place> places{Place{Place::Opened}};
};

void follow(TrackedReader &tracked, const Stream &stream, const QByteArray &packet)
{
    const QList<int> matches = stream.find(packet);
    if (matches.isEmpty())
        fail("a reader handed out 188 bytes that are no packet of the stream (output not packet-aligned)");
    std::set<Place> next;
    for (const Place &place : tracked.places) {
        const int previous = place.phase == Place::InSegment ? place.last : place.previous;
        if (place.phase == Place::InSegment && place.last + 1 < stream.size()
            && stream.at(place.last + 1).bytes == packet
            && stream.at(place.last + 1).connection == stream.at(place.last).connection)
            next.insert({Place::InSegment, -1, -1, place.last + 1, place.previous});
        for (const int match : matches) {
            const StreamPacket &found = stream.at(match);
            // A skip may cut a segment anywhere, its tables too.
            if (found.kind == Kind::Pat)
                next.insert({Place::AfterPat, match, -1, -1, previous});
            if (found.kind == Kind::Pmt && place.phase == Place::AfterPat)
                next.insert({Place::AfterPmt, place.pat, match, -1, place.previous});
            if (found.kind == Kind::RandomAccess && place.phase == Place::AfterPmt
                && match > place.previous && match >= tracked.firstKeyFrame
                && place.pat >= found.latestPat && place.pmt >= found.latestPmt)
                next.insert({Place::InSegment, -1, -1, match, place.previous});
        }
    }
    if (next.empty())
        fail("a reader's output neither goes on with the stream nor starts again with PAT, PMT and a later key "
             "frame (the first: no older than the latest when it was opened), with tables no older than that key "
             "frame's");
    tracked.places = std::move(next);
}

void read(TrackedReader &tracked, const Stream &stream, qint64 size)
{
    if (tracked.cancelled) {
        char byte;
        if (tracked.reader->read(&byte, 1) != 0 || tracked.reader->available() != 0)
            fail("a cancelled reader read bytes");
        return;
    }
    const qsizetype available = tracked.reader->available();
    if (available == 0)
        return; // the read would wait
    QByteArray buffer(qsizetype(size), Qt::Uninitialized);
    const qint64 got = tracked.reader->read(buffer.data(), size);
    trace("  read %lld of %lld available: %lld\n", qlonglong(size), qlonglong(available), qlonglong(got));
    if (got <= 0 || got > size || got > available)
        fail("a read returned another count than the bytes available");
    tracked.partial.append(buffer.constData(), qsizetype(got));
    qsizetype at = 0;
    for (; tracked.partial.size() - at >= TsStreamIndex::PacketSize; at += TsStreamIndex::PacketSize)
        follow(tracked, stream, tracked.partial.mid(at, TsStreamIndex::PacketSize));
    tracked.partial.remove(0, at);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input input(data, size);
    const qsizetype cap = 2048 + 512 * (input.next() % 8);
    auto cache = std::make_unique<KeyFrameCache>(cap);
    Stream stream;
    StreamMaker maker;
    QByteArray unsent; // made, not yet appended
    std::vector<TrackedReader> readers;
    constexpr size_t maxReaders = 4;
    constexpr qsizetype maxMade = 64 * 1024; // keeps an input's run short

    qsizetype made = 0;
    while (!input.atEnd()) {
        switch (input.next() % 8) {
        case 0: { // packets
            const uint8_t choice = input.next();
            if (made >= maxMade)
                break;
            const qsizetype before = unsent.size();
            for (int i = 0; i <= choice / 56; ++i)
                maker.add(choice, unsent);
            made += unsent.size() - before;
            break;
        }
        case 1: { // garbage, without sync bytes
            const int length = 1 + input.next();
            for (int i = 0; i < length; ++i) {
                const char byte = char(input.next());
                unsent.append(byte == char(TsStreamIndex::SyncByte) ? char(0x46) : byte);
            }
            break;
        }
        case 2: { // append, 0: everything made
            const int argument = input.next();
            const qsizetype length = argument == 0 ? unsent.size() : std::min<qsizetype>(argument * 4, unsent.size());
            cache->append(QByteArrayView(unsent).first(length));
            const int before = stream.size();
            stream.feed(QByteArrayView(unsent).first(length));
            trace("append %lld bytes: packets %d to %d; held %lld\n", qlonglong(length), before, stream.size() - 1,
                  qlonglong(cache->bytesHeld()));
            unsent.remove(0, length);
            break;
        }
        case 3: // the connection broke: a new one comes in somewhere
            cache->restart();
            stream.restart();
            trace("restart\n");
            unsent.remove(0, std::min<qsizetype>(input.next(), unsent.size()));
            break;
        case 4: { // open a reader
            if (readers.size() >= maxReaders)
                break;
            const bool servable = cache->servable();
            std::shared_ptr<KeyFrameReader> reader = cache->openReader();
            if (bool(reader) != servable)
                fail("openReader() disagrees with servable()");
            trace("open reader: %s\n", reader ? "opened" : "not servable");
            if (!reader)
                break;
            if (stream.latestKeyFrame() < 0)
                fail("a reader opened without a key frame since the restart");
            // The tables, then every packet from the latest key frame on.
            if (reader->available() != (2 + stream.size() - stream.latestKeyFrame()) * TsStreamIndex::PacketSize)
                fail("a new reader does not hold the tables and the stream from the latest key frame on");
            TrackedReader tracked;
            tracked.reader = std::move(reader);
            tracked.firstKeyFrame = stream.latestKeyFrame();
            readers.push_back(std::move(tracked));
            break;
        }
        case 5: { // read
            const uint8_t which = input.next();
            const qint64 length = 1 + qint64(input.next()) * 4;
            if (!readers.empty()) {
                trace("reader %d:\n", int(which % readers.size()));
                read(readers[which % readers.size()], stream, length);
            }
            break;
        }
        case 6: { // cancel
            const uint8_t which = input.next();
            if (!readers.empty()) {
                trace("cancel reader %d\n", int(which % readers.size()));
                readers[which % readers.size()].reader->cancel();
                readers[which % readers.size()].cancelled = true;
            }
            break;
        }
        case 7: { // the player lets a reader go
            const uint8_t which = input.next();
            if (!readers.empty()) {
                trace("let reader %d go\n", int(which % readers.size()));
                readers.erase(readers.begin() + which % readers.size());
            }
            break;
        }
        }
        for (size_t i = 0; i < readers.size(); ++i)
            trace("  reader %d: %lld bytes waiting, %d skips\n", int(i), qlonglong(readers[i].reader->available()),
                  readers[i].reader->skips());
        if (cache->bytesHeld() > cap)
            fail("the cache holds more than its cap");
        for (const TrackedReader &tracked : readers)
            if (tracked.reader->available() > cap)
                fail("a reader holds more than its bound");
    }

    // The cache goes: each reader ends once read out, on whole packets.
    cache.reset();
    trace("cache gone\n");
    for (TrackedReader &tracked : readers) {
        if (tracked.cancelled)
            continue;
        while (tracked.reader->available() > 0)
            read(tracked, stream, 4096);
        char byte;
        if (tracked.reader->read(&byte, 1) != 0)
            fail("an ended reader read bytes");
        if (!tracked.partial.isEmpty())
            fail("a reader's output ends inside a packet");
    }
    return 0;
}
