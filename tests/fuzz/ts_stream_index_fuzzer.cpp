// Fuzzer of the transport stream index: the bytes of a connection, fed once
// whole and once in chunks. Wherever the chunks end, the index must hand
// out the same packets of the same kinds and end with the same tables,
// video PID and stream type; every packet is whole and starts with the sync
// byte; every byte fed is handed out, dropped or still pending, and at most
// two packets are pending.
//
// Input: the first byte says how many chunk lengths follow (0 to 31), each
// one byte (0 to 255, used in turn until the stream is fed); the rest is
// the stream.

#include "live/ts_stream_index.h"

#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
struct Packet {
    QByteArray bytes;
    TsStreamIndex::PacketKind kind;
    bool operator==(const Packet &) const = default;
};

struct Outcome {
    std::vector<Packet> packets;
    int pmtPid = -1;
    int videoPid = -1;
    TsStreamIndex::StreamType videoType = TsStreamIndex::None;
    QByteArray pat;
    QByteArray pmt;
    qint64 dropped = 0;
};

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "TS INDEX FAULT: %s\n", what);
    std::abort();
}

void feed(TsStreamIndex &index, QByteArrayView chunk, Outcome &outcome, qint64 &fed)
{
    index.feed(chunk, [&](QByteArrayView bytes, TsStreamIndex::PacketKind kind) {
        if (bytes.size() != TsStreamIndex::PacketSize)
            fail("a packet is not 188 bytes");
        if (uint8_t(bytes[0]) != TsStreamIndex::SyncByte)
            fail("a packet does not start with the sync byte");
        outcome.packets.push_back({bytes.toByteArray(), kind});
    });
    fed += chunk.size();
    const qint64 accounted =
        qint64(outcome.packets.size()) * TsStreamIndex::PacketSize + index.droppedBytes() + index.pendingBytes();
    if (accounted != fed)
        fail("bytes fed are not handed out, dropped or pending");
    if (index.pendingBytes() > 2 * TsStreamIndex::PacketSize)
        fail("more than two packets pending");
}

void finish(const TsStreamIndex &index, Outcome &outcome)
{
    outcome.pmtPid = index.pmtPid();
    outcome.videoPid = index.videoPid();
    outcome.videoType = index.videoStreamType();
    outcome.pat = index.latestPat();
    outcome.pmt = index.latestPmt();
    outcome.dropped = index.droppedBytes();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t lengthCount = std::min<size_t>(data[0] % 32, size - 1);
    const uint8_t *lengths = data + 1;
    const QByteArrayView stream(reinterpret_cast<const char *>(data + 1 + lengthCount),
                                qsizetype(size - 1 - lengthCount));

    Outcome whole;
    {
        TsStreamIndex index;
        qint64 fed = 0;
        feed(index, stream, whole, fed);
        finish(index, whole);
    }

    Outcome split;
    {
        TsStreamIndex index;
        qint64 fed = 0;
        qsizetype at = 0;
        qsizetype cycleStart = 0;
        size_t next = 0;
        while (at < stream.size()) {
            qsizetype length = stream.size() - at; // without lengths: the rest at once
            if (lengthCount > 0)
                length = std::min<qsizetype>(lengths[next++ % lengthCount], length);
            feed(index, stream.sliced(at, length), split, fed);
            at += length;
            if (lengthCount > 0 && next % lengthCount == 0) {
                if (at == cycleStart && at < stream.size()) { // only zeros
                    feed(index, stream.sliced(at), split, fed);
                    at = stream.size();
                }
                cycleStart = at;
            }
        }
        finish(index, split);
    }

    if (whole.packets.size() != split.packets.size())
        fail("fed in chunks, another number of packets");
    for (size_t i = 0; i < whole.packets.size(); ++i)
        if (!(whole.packets[i] == split.packets[i]))
            fail("fed in chunks, another packet or kind");
    if (whole.pmtPid != split.pmtPid || whole.videoPid != split.videoPid || whole.videoType != split.videoType)
        fail("fed in chunks, other PIDs or stream type");
    if (whole.pat != split.pat || whole.pmt != split.pmt)
        fail("fed in chunks, other tables");
    if (whole.dropped != split.dropped)
        fail("fed in chunks, other bytes dropped");
    return 0;
}
