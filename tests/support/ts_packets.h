#pragma once

// Transport stream packets built by hand, for tests of what reads them.

#include <QByteArray>

#include <optional>

namespace TsPackets {

constexpr int PmtPid = 0x1000;
constexpr int VideoPid = 0x100;
constexpr int AudioPid = 0x101;

// One 188-byte packet; the adaptation field stuffs what the payload leaves
// free. randomAccess set: an adaptation field with that indicator.
inline QByteArray packet(int pid, bool unitStart, const QByteArray &payload,
                         std::optional<bool> randomAccess = std::nullopt)
{
    QByteArray p;
    p.append(char(0x47));
    p.append(char((unitStart ? 0x40 : 0) | ((pid >> 8) & 0x1f)));
    p.append(char(pid & 0xff));
    const QByteArray body = payload.left(184);
    const bool adaptation = randomAccess.has_value() || body.size() < 184;
    p.append(char((adaptation ? 0x30 : 0x10)));
    if (adaptation) {
        const int length = 183 - int(body.size()); // bytes after the length byte
        p.append(char(length));
        if (length > 0) {
            p.append(char(randomAccess.value_or(false) ? 0x40 : 0x00));
            p.append(QByteArray(length - 1, char(0xff)));
        }
    }
    p.append(body);
    return p;
}

// A section's payload: pointer field, the section, a CRC we do not check.
inline QByteArray section(QByteArray body)
{
    body.append(QByteArray(4, char(0))); // CRC
    const int length = int(body.size()) - 3;
    body[1] = char(0xb0 | ((length >> 8) & 0x0f));
    body[2] = char(length & 0xff);
    return QByteArray(1, char(0)) + body;
}

inline QByteArray pat(int pmtPid = PmtPid)
{
    QByteArray s;
    s.append(char(0x00)).append(2, char(0)); // table id, length
    s.append(char(0x00)).append(char(0x01)).append(char(0xc1)).append(char(0)).append(char(0));
    s.append(char(0x00)).append(char(0x01)); // programme 1
    s.append(char(0xe0 | (pmtPid >> 8))).append(char(pmtPid & 0xff));
    return packet(0, true, section(s));
}

// An audio stream first, then the video stream of this type (0: none).
inline QByteArray pmt(int videoType, int pmtPid = PmtPid)
{
    QByteArray s;
    s.append(char(0x02)).append(2, char(0));
    s.append(char(0x00)).append(char(0x01)).append(char(0xc1)).append(char(0)).append(char(0));
    s.append(char(0xe0 | (VideoPid >> 8))).append(char(VideoPid & 0xff)); // PCR PID
    s.append(char(0xf0)).append(char(0x00));                              // no programme info
    s.append(char(0x0f)).append(char(0xe0 | (AudioPid >> 8))).append(char(AudioPid & 0xff));
    s.append(char(0xf0)).append(char(0x00));
    if (videoType) {
        s.append(char(videoType)).append(char(0xe0 | (VideoPid >> 8))).append(char(VideoPid & 0xff));
        s.append(char(0xf0)).append(char(0x00));
    }
    return packet(pmtPid, true, section(s));
}

// A PES header without options, then the elementary bytes.
inline QByteArray pes(const QByteArray &elementary)
{
    return QByteArray::fromHex("000001e00000800000") + elementary;
}

// Elementary units, each with a start code and a few bytes of body.
inline QByteArray units(std::initializer_list<int> headerBytes)
{
    QByteArray out;
    for (int h : headerBytes)
        out.append(QByteArray::fromHex("00000001")).append(char(h)).append(QByteArray(6, char(0x5a)));
    return out;
}

// A picture's first packet: unit start, PES header, these units.
inline QByteArray picture(std::initializer_list<int> headerBytes, std::optional<bool> randomAccess = std::nullopt,
                          int pid = VideoPid)
{
    return packet(pid, true, pes(units(headerBytes)), randomAccess);
}

// A packet in the middle of a picture.
inline QByteArray continuation(int pid = VideoPid)
{
    return packet(pid, false, QByteArray(184, char(0x33)));
}

} // namespace TsPackets
