#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <functional>

// Reads an MPEG transport stream just far enough to know where a decoder can
// join it: the PAT, the PMT of the first programme, the video PID with its
// stream type, and the video packets that start a picture a decoder can
// begin with (random-access points).
//
// Bytes come in chunks of any size; the index keeps packets whole, finds
// the 188-byte packet rhythm again after garbage (three sync bytes in a row
// at 188-byte steps) and drops what lies outside it. While in rhythm, a
// packet is taken as soon as it is whole: a connection's bytes do not get
// corrupted on the way, and a new connection starts with resynchronise(). Tables are read when a section fits one packet, which is how
// head-ends send PAT and PMT.
class TsStreamIndex {
public:
    static constexpr int PacketSize = 188;
    static constexpr uint8_t SyncByte = 0x47;

    enum class PacketKind { Other, Pat, Pmt, RandomAccess };
    enum StreamType : uint8_t { None = 0, Mpeg2Video = 0x02, H264 = 0x1b, Hevc = 0x24 };

    // One whole packet; `bytes` is valid only during the call.
    using PacketHandler = std::function<void(QByteArrayView bytes, PacketKind kind)>;

    // Splits the bytes into packets and hands each to `onPacket` in order.
    void feed(QByteArrayView bytes, const PacketHandler &onPacket);
    // Forgets the packet rhythm and any partial packet (a new connection);
    // the tables stay until newer ones arrive.
    void resynchronise();

    int pmtPid() const { return m_pmtPid; }
    int videoPid() const { return m_videoPid; }
    StreamType videoStreamType() const { return m_videoType; }
    // The latest PAT and PMT packets, empty until seen.
    QByteArray latestPat() const { return m_pat; }
    QByteArray latestPmt() const { return m_pmt; }
    // Bytes dropped while looking for the packet rhythm.
    qint64 droppedBytes() const { return m_dropped; }
    // Bytes kept for the next feed: a packet not yet whole, or a position
    // whose rhythm the next bytes will tell; at most two packets.
    qsizetype pendingBytes() const { return m_pending.size(); }

private:
    PacketKind classify(const uint8_t *packet);
    bool readPat(const uint8_t *section, int length);
    bool readPmt(const uint8_t *section, int length);
    bool startsDecodablePicture(const uint8_t *payload, int length) const;

    QByteArray m_pending; // bytes not yet forming a whole, confirmed packet
    bool m_inSync = false;
    int m_pmtPid = -1;
    int m_videoPid = -1;
    StreamType m_videoType = None;
    QByteArray m_pat;
    QByteArray m_pmt;
    qint64 m_dropped = 0;
};
