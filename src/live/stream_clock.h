#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

// The time stamps of a transport stream (PTS, PCR base) count 90 kHz ticks
// in 33 bits and wrap about every 26.5 hours. StreamClock turns them into
// one continuous time line: a wrap continues it, and a jump no clock can
// explain (a new encoder, a spliced stream) continues it by the wall-clock
// time that passed instead, so the buffer's times never run backwards by
// more than the reordering of pictures and never leap.
class StreamClock {
public:
    static constexpr qint64 Wrap = qint64(1) << 33;
    static constexpr qint64 TicksPerMs = 90;
    // A step of this much beyond the wall-clock time that passed, either way,
    // is a discontinuity (pictures are reordered by far less).
    static constexpr qint64 MaxStepTicks = 10 * 1000 * TicksPerMs;

    // A stamp (33 bits) that arrived at wall-clock time wallMs; returns its
    // place on the continuous time line, in ticks.
    qint64 place(qint64 stamp, qint64 wallMs);
    bool started() const { return m_started; }
    // The latest place handed out (pictures out of order make it step back).
    qint64 current() const { return m_time; }
    int discontinuities() const { return m_discontinuities; }

private:
    bool m_started = false;
    qint64 m_lastStamp = 0;
    qint64 m_lastWallMs = 0;
    qint64 m_time = 0;
    int m_discontinuities = 0;
};

namespace TsTimeStamps {
// The PTS of the PES packet that starts in this transport packet, if it has one.
std::optional<qint64> pesPts(QByteArrayView packet);
} // namespace TsTimeStamps
