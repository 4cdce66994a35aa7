#pragma once

// What the tests' live channels show: each is a flat colour with a little
// noise, told apart by colourOf(); and a player's first picture of the
// stream it plays now.

#include "picture/video_frame_source.h"
#include "picture/yuv_video_node.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QString>
#include <QTest>

#include <memory>

namespace StreamPictures {

// "red", "blue", or the average colour of the picture's middle.
inline QString colourOf(const PlanarPicture &picture)
{
    const QImage image = planarToImage(picture);
    int r = 0, g = 0, b = 0, n = 0;
    for (int y = image.height() / 4; y < image.height() * 3 / 4; y += 8)
        for (int x = image.width() / 4; x < image.width() * 3 / 4; x += 8, ++n) {
            const QRgb p = image.pixel(x, y);
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
        }
    r /= n, g /= n, b /= n;
    if (r > 150 && g < 90 && b < 90)
        return QStringLiteral("red");
    if (b > 150 && r < 90 && g < 90)
        return QStringLiteral("blue");
    return QStringLiteral("rgb(%1,%2,%3)").arg(r).arg(g).arg(b);
}

// The first picture of the frame source's current stream, once it is there
// (null after 10 s without one).
inline std::shared_ptr<const PlanarPicture> firstPictureOfCurrentStream(const VideoFrameSource &frames)
{
    const quint64 generation = frames.generation();
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        const VideoFrameSource::Frame frame = frames.latestFrame();
        if (!frame.isNull() && frame.generation == generation)
            return frame.picture;
        QTest::qWait(1);
    }
    return nullptr;
}

} // namespace StreamPictures
