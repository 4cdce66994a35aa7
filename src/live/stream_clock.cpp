/*
 * Puts wrapping 33-bit stamps on one 64-bit time line by adding up signed steps, and reads such
 * stamps out of raw transport packets.
 */
#include "live/stream_clock.h"

#include <algorithm>

qint64 StreamClock::place(qint64 stamp, qint64 wallMs)
{
    stamp &= Wrap - 1;
    if (!m_started) {
        m_started = true;
        m_time = stamp;
    } else {
        // The shortest way round the 33-bit circle.
        qint64 step = (stamp - m_lastStamp) & (Wrap - 1);
        // From Wrap - 100 to 50 the masked step is 150; the way back gives Wrap - 150, which
        // becomes -150.
        if (step >= Wrap / 2)
            step -= Wrap;
        const qint64 passed = std::max<qint64>(0, wallMs - m_lastWallMs) * TicksPerMs;
        // After 40 ms, steps from -900000 to 903600 are believed; others count as 3600.
        if (step > passed + MaxStepTicks || step < -MaxStepTicks) {
            ++m_discontinuities;
            step = passed;
        }
        m_time += step;
    }
    m_lastStamp = stamp;
    m_lastWallMs = wallMs;
    return m_time;
}

std::optional<qint64> TsTimeStamps::pesPts(QByteArrayView packet)
{
    if (packet.size() < 188)
        return std::nullopt;
    const auto *p = reinterpret_cast<const uint8_t *>(packet.data());
    const bool unitStart = p[1] & 0x40;
    const int control = (p[3] >> 4) & 0x3;
    if (!unitStart || !(control & 0x1))
        return std::nullopt;
    const int offset = (control & 0x2) ? 5 + p[4] : 4;
    // Nine header bytes and five stamp bytes must lie inside the packet.
    if (offset + 14 > 188)
        return std::nullopt;
    const uint8_t *pes = p + offset;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !(pes[7] & 0x80) || pes[8] < 5)
        return std::nullopt;
    const uint8_t *t = pes + 9;
    return (qint64((t[0] >> 1) & 0x07) << 30) | (qint64(t[1]) << 22) | (qint64(t[2] >> 1) << 15)
        | (qint64(t[3]) << 7) | (qint64(t[4]) >> 1);
}
