#pragma once

#include <QList>
#include <QMutex>
#include <QSize>

#include <utility>

// Which size to ask the engine for, given the size of its decoder's buffer.
//
// libVLC sets its video output up with the decoder's buffer, which
// libavcodec pads: the coded height rounded up to 16 or 32 lines, plus 2 for
// H.264, so 1080 visible lines arrive as 1090, 720 as 738 and 576 as 578.
// Whatever size it is answered, the engine scales the visible picture to
// fill it: answered the buffer size, that is a full-frame resampling pass on
// the CPU that also softens the picture; answered the picture's own size, a
// plain copy. The engine tells the visible size only after the first
// picture, so it is remembered per buffer size; for a buffer size not seen
// yet, the broadcast height hidden in the padding is taken. A wrong guess
// costs a slight scale, never picture lines.
//
// Thread-safe: asked on the engine's video thread, told on the UI thread.
class PictureSizes {
public:
    QSize forBuffer(QSize buffer) const;
    // The engine reported this visible picture for pictures in such a buffer.
    void learn(QSize buffer, QSize visible);

    // Most lines libavcodec adds below the coded picture: rounding up to 32
    // lines, plus 2.
    static constexpr int MaxPaddingLines = 33;

private:
    mutable QMutex m_mutex;
    QList<std::pair<QSize, QSize>> m_learned; // buffer, visible
};
