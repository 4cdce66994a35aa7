#include "picture/picture_sizes.h"

#include <QMutexLocker>

#include <array>

namespace {
// Heights of broadcast and streaming pictures; any two lie further apart
// than the padding, so at most one can hide in a buffer.
constexpr std::array kCommonHeights{2160, 1440, 1080, 720, 576, 540, 480, 360, 288, 240};
} // namespace

QSize PictureSizes::forBuffer(QSize buffer) const
{
    {
        QMutexLocker lock(&m_mutex);
        for (const auto &[known, visible] : m_learned)
            if (known == buffer)
                return visible;
    }
    // Widths are coded in whole 16-pixel blocks and not padded further for
    // these sizes, so only the height is taken back.
    for (int height : kCommonHeights) {
        const int padding = buffer.height() - height;
        if (padding >= 0 && padding <= MaxPaddingLines)
            return QSize(buffer.width(), height);
    }
    return buffer;
}

void PictureSizes::learn(QSize buffer, QSize visible)
{
    // Only a picture that fits the buffer: anything else is not what this
    // buffer holds (a report that belongs to another stream).
    if (visible.isEmpty() || visible.width() > buffer.width() || visible.height() > buffer.height())
        return;
    QMutexLocker lock(&m_mutex);
    for (auto &[known, remembered] : m_learned) {
        if (known == buffer) {
            remembered = visible;
            return;
        }
    }
    m_learned.append({buffer, visible});
}
