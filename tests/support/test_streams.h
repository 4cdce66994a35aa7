#pragma once

// Short MPEG-TS streams made with ffmpeg for tests and benchmarks: a moving
// test picture with a sine tone (or only one of the two), one key frame per
// second.

#include <QProcess>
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

} // namespace TestStreams
