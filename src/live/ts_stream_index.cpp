/*
 * Cuts a byte stream into packets and labels each one for a caller that wants to know where
 * decoding can start. feed gathers bytes in m_pending, holds or finds the sync rhythm and sends
 * each whole packet through classify to the handler. The labels depend on what came before: a PAT
 * sets the PMT's PID, that PMT sets the video PID and stream type, and only then can a packet
 * count as a random-access point.
 */
#include "live/ts_stream_index.h"

namespace {
// Packets in a row that must start with the sync byte before the index
// trusts a position (one 0x47 in garbage is common, three 188 apart are not).
constexpr int SyncConfirmations = 3;

// The PID has 13 bits, and the mask cuts off the flags above them: bytes 0x41 0x00 give 256.
int pidOf(const uint8_t *packet)
{
    return ((packet[1] & 0x1f) << 8) | packet[2];
}

// Counts the bytes after the three-byte section header, CRC included, so a section takes 3 plus
// this many bytes.
int sectionLength(const uint8_t *section)
{
    return ((section[1] & 0x0f) << 8) | section[2];
}
} // namespace

void TsStreamIndex::feed(QByteArrayView bytes, const PacketHandler &onPacket)
{
    m_pending.append(bytes.data(), bytes.size());
    // Taken after the append, which may move the buffer. It stays valid through the loop because
    // m_pending is not changed until the end.
    const auto *data = reinterpret_cast<const uint8_t *>(m_pending.constData());
    const qsizetype size = m_pending.size();
    qsizetype pos = 0;
    while (true) {
        if (m_inSync) {
            if (size - pos < PacketSize)
                break;
            if (data[pos] == SyncByte) {
                const QByteArrayView packet(m_pending.constData() + pos, PacketSize);
                // The view and data both point into m_pending, so the handler must not call feed
                // or resynchronise on this index.
                onPacket(packet, classify(data + pos));
                pos += PacketSize;
                continue;
            }
            m_inSync = false;
        }
        // Look for the rhythm again: a position with sync bytes in a row.
        const qsizetype needed = qsizetype(SyncConfirmations - 1) * PacketSize;
        qsizetype found = -1;
        qsizetype candidate = pos;
        // A candidate needs the byte 376 further on. With 1000 bytes and no rhythm the search
        // stops at 624: 624 bytes are dropped and 376 wait for the next feed.
        for (; candidate + needed < size; ++candidate) {
            bool rhythm = true;
            for (int k = 0; k < SyncConfirmations && rhythm; ++k)
                rhythm = data[candidate + k * PacketSize] == SyncByte;
            if (rhythm) {
                found = candidate;
                break;
            }
        }
        if (found < 0) {
            // Keep the tail that might still begin a packet.
            m_dropped += candidate - pos;
            pos = candidate;
            break;
        }
        m_dropped += found - pos;
        pos = found;
        m_inSync = true;
    }
    m_pending.remove(0, pos);
}

void TsStreamIndex::resynchronise()
{
    m_pending.clear();
    m_inSync = false;
}

TsStreamIndex::PacketKind TsStreamIndex::classify(const uint8_t *packet)
{
    const bool transportError = packet[1] & 0x80;
    const bool unitStart = packet[1] & 0x40;
    const int control = (packet[3] >> 4) & 0x3;
    // Control bit 0 stands for a payload, bit 1 for an adaptation field. Without a payload even a
    // set random-access flag does not count.
    if (transportError || !unitStart || !(control & 0x1))
        return PacketKind::Other;
    int offset = 4;
    bool randomAccess = false;
    if (control & 0x2) {
        const int adaptationLength = packet[4];
        // A length of 0 means there is no flags byte, so packet[5] would already be payload.
        if (adaptationLength > 0)
            randomAccess = packet[5] & 0x40;
        // The length does not count its own byte: 7 puts the payload at 12, and 183 or more leaves
        // none.
        offset = 5 + adaptationLength;
    }
    if (offset >= PacketSize)
        return PacketKind::Other;
    const uint8_t *payload = packet + offset;
    const int payloadLength = PacketSize - offset;
    const int pid = pidOf(packet);

    // m_pmtPid is -1 until a PAT was read, which no PID can equal.
    if (pid == 0 || pid == m_pmtPid) {
        // The pointer tells how many bytes of an earlier section come before the new one.
        const int pointer = payload[0];
        if (1 + pointer >= payloadLength)
            return PacketKind::Other;
        const uint8_t *section = payload + 1 + pointer;
        const int length = payloadLength - 1 - pointer;
        if (pid == 0 && readPat(section, length)) {
            m_pat = QByteArray(reinterpret_cast<const char *>(packet), PacketSize);
            return PacketKind::Pat;
        }
        if (pid == m_pmtPid && readPmt(section, length)) {
            m_pmt = QByteArray(reinterpret_cast<const char *>(packet), PacketSize);
            return PacketKind::Pmt;
        }
        return PacketKind::Other;
    }
    if (pid != m_videoPid)
        return PacketKind::Other;
    if (randomAccess)
        return PacketKind::RandomAccess;
    // No indicator: look at the start of the PES payload itself.
    if (payloadLength < 9 || payload[0] != 0 || payload[1] != 0 || payload[2] != 1)
        return PacketKind::Other;
    // The PES header has 9 fixed bytes and payload[8] optional ones: a 5 there puts the video data
    // at 14.
    const int elementary = 9 + payload[8];
    if (elementary >= payloadLength)
        return PacketKind::Other;
    return startsDecodablePicture(payload + elementary, payloadLength - elementary) ? PacketKind::RandomAccess
                                                                                     : PacketKind::Other;
}

bool TsStreamIndex::readPat(const uint8_t *section, int length)
{
    if (length < 12 || section[0] != 0x00)
        return false;
    // One programme gives a section length of 13, so end is 12 and the loop reads the single entry
    // at 8.
    const int end = 3 + sectionLength(section) - 4; // without the CRC
    if (end + 4 > length)
        return false;
    for (int i = 8; i + 4 <= end; i += 4) {
        const int programme = (section[i] << 8) | section[i + 1];
        const int pid = ((section[i + 2] & 0x1f) << 8) | section[i + 3];
        if (programme == 0)
            continue; // the network information table
        // A repeated PAT with the same PID keeps the video state; a new PID makes it stale until
        // the next PMT.
        if (pid != m_pmtPid) {
            m_pmtPid = pid;
            m_videoPid = -1;
            m_videoType = None;
            m_pmt.clear();
        }
        return true;
    }
    return false;
}

bool TsStreamIndex::readPmt(const uint8_t *section, int length)
{
    if (length < 16 || section[0] != 0x02)
        return false;
    const int end = 3 + sectionLength(section) - 4;
    if (end + 4 > length)
        return false;
    const int programInfoLength = ((section[10] & 0x0f) << 8) | section[11];
    // Cleared first, so a PMT that lists no known video type leaves no video PID but still counts
    // as a PMT.
    m_videoPid = -1;
    m_videoType = None;
    for (int i = 12 + programInfoLength; i + 5 <= end;) {
        const uint8_t type = section[i];
        const int pid = ((section[i + 1] & 0x1f) << 8) | section[i + 2];
        const int infoLength = ((section[i + 3] & 0x0f) << 8) | section[i + 4];
        if (type == Mpeg2Video || type == H264 || type == Hevc) {
            m_videoPid = pid;
            m_videoType = StreamType(type);
            break;
        }
        // An entry is 5 bytes plus its descriptors.
        i += 5 + infoLength;
    }
    return true;
}

// A key picture or the parameter sets that precede one: H.264 IDR or SPS,
// HEVC IRAP or VPS, an MPEG-2 sequence header.
bool TsStreamIndex::startsDecodablePicture(const uint8_t *payload, int length) const
{
    for (int i = 0; i + 3 < length; ++i) {
        if (payload[i] != 0 || payload[i + 1] != 0 || payload[i + 2] != 1)
            continue;
        const uint8_t header = payload[i + 3];
        switch (m_videoType) {
        case H264: {
            // The low five bits hold the type: 0x65 gives 5 and 0x67 gives 7.
            const int type = header & 0x1f;
            if (type == 5 || type == 7)
                return true;
            break;
        }
        case Hevc: {
            // The type sits above the lowest bit: 0x40 gives 32 and 0x26 gives 19.
            const int type = (header >> 1) & 0x3f;
            if (type == 32 || (type >= 16 && type <= 21))
                return true;
            break;
        }
        case Mpeg2Video:
            if (header == 0xb3)
                return true;
            break;
        case None:
            return false;
        }
        // With the loop's own step this moves past the three start code bytes to the header byte.
        i += 2;
    }
    return false;
}
