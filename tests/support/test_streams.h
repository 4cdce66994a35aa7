#pragma once

// Short MPEG-TS streams made with ffmpeg for tests and benchmarks: a moving
// test picture with a sine tone, one key frame per second.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace TestStreams {

inline bool make(const QString &path, int width, int height, int seconds, int fps = 25,
                 int toneHz = 440)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-y",
                  "-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1x%2:rate=%3").arg(width).arg(height).arg(fps),
                  "-f", "lavfi", "-i", QStringLiteral("sine=frequency=%1:sample_rate=48000").arg(toneHz),
                  "-t", QString::number(seconds),
                  "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                  "-g", QString::number(fps), "-pix_fmt", "yuv420p",
                  "-c:a", "aac", "-b:a", "96k", "-f", "mpegts", path});
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit
        && ffmpeg.exitCode() == 0;
}

} // namespace TestStreams
