#pragma once

// Short MPEG-TS streams made with ffmpeg for tests and benchmarks: a moving
// test picture with a sine tone (or only one of the two), one key frame per
// second.

#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

namespace TestStreams {

enum class Tracks { PictureAndSound, PictureOnly, SoundOnly };

inline bool make(const QString &path, int width, int height, int seconds, int fps = 25,
                 int toneHz = 440, Tracks tracks = Tracks::PictureAndSound)
{
    QStringList arguments{"-hide_banner", "-loglevel", "error", "-y"};
    if (tracks != Tracks::SoundOnly)
        arguments << "-f" << "lavfi" << "-i"
                  << QStringLiteral("testsrc2=size=%1x%2:rate=%3").arg(width).arg(height).arg(fps);
    if (tracks != Tracks::PictureOnly)
        arguments << "-f" << "lavfi" << "-i" << QStringLiteral("sine=frequency=%1:sample_rate=48000").arg(toneHz);
    arguments << "-t" << QString::number(seconds);
    if (tracks != Tracks::SoundOnly)
        arguments << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-tune" << "zerolatency"
                  << "-g" << QString::number(fps) << "-pix_fmt" << "yuv420p";
    if (tracks != Tracks::PictureOnly)
        arguments << "-c:a" << "aac" << "-b:a" << "96k";
    arguments << "-f" << "mpegts" << path;

    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit
        && ffmpeg.exitCode() == 0;
}

// One loop of a live channel as a head-end sends it: a flat colour with a
// little moving noise (so it has a real bit rate and each channel is told
// apart by its colour), a sine tone, and a key frame every `gopFrames`
// frames and nowhere else. codec: "libx264" or "libx265". A still channel
// has no noise: every picture is the same.
inline bool makeChannel(const QString &path, const QString &colour, int seconds, int gopFrames = 50,
                        const QString &codec = QStringLiteral("libx264"), QSize size = QSize(320, 180),
                        int fps = 25, bool still = false)
{
    QStringList arguments{"-hide_banner", "-loglevel", "error", "-y",
                          "-f", "lavfi", "-i",
                          QStringLiteral("color=c=%1:size=%2x%3:rate=%4%5")
                              .arg(colour).arg(size.width()).arg(size.height()).arg(fps)
                              .arg(still ? QString() : QStringLiteral(",noise=alls=12:allf=t")),
                          "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                          "-t", QString::number(seconds), "-c:v", codec, "-preset", "ultrafast",
                          "-pix_fmt", "yuv420p", "-g", QString::number(gopFrames)};
    if (codec == QLatin1String("libx265"))
        arguments << "-x265-params"
                  << QStringLiteral("keyint=%1:min-keyint=%1:scenecut=0:bframes=0:log-level=error").arg(gopFrames);
    else
        arguments << "-tune" << "zerolatency" << "-keyint_min" << QString::number(gopFrames) << "-sc_threshold" << "0";
    arguments << "-c:a" << "aac" << "-b:a" << "96k" << "-f" << "mpegts" << path;

    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit
        && ffmpeg.exitCode() == 0;
}

} // namespace TestStreams
