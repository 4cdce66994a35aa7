// Colours of the real picture path: libVLC plays streams of known colour
// patches served on 127.0.0.1, the GPU converts the planar frames to RGB in a
// real window (Xvfb, the default scene graph: OpenGL), and the window's
// pixels must match the patches. A wrong matrix (BT.601 for BT.709) or range
// is off by far more than the tolerance. Also the frame pacing counters and
// their log line.

#include "category_log.h"
#include "checked_address.h"
#include "loopback_stream_server.h"
#include "media/vlc_media_player.h"
#include "picture/video_frame_source.h"
#include "picture/video_texture_item.h"

#include <QProcess>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The patches, left to right: saturated colours tell the matrices apart,
// the dark and the light grey tell the ranges apart.
const QList<QRgb> kPatches = {0xc02020, 0x20c020, 0x2020c0, 0xc0a020, 0x101010, 0xe0e0e0};

// A picture-only stream of the patches, encoded with the given matrix and range.
bool makeBars(const QString &path, QSize size, const QString &matrix, bool fullRange)
{
    QString inputs, stack;
    const int width = size.width() / int(kPatches.size());
    for (int i = 0; i < kPatches.size(); ++i) {
        inputs += QStringLiteral("color=c=0x%1:s=%2x%3:r=25,format=rgb24[p%4];")
                      .arg(kPatches[i] & 0xffffff, 6, 16, QLatin1Char('0'))
                      .arg(width).arg(size.height()).arg(i);
        stack += QStringLiteral("[p%1]").arg(i);
    }
    const QString range = fullRange ? "pc" : "tv";
    const QString filter = inputs + stack + QStringLiteral("hstack=inputs=%1,scale=out_color_matrix=%2:out_range=%3,format=%4")
                                                .arg(kPatches.size()).arg(matrix, range, fullRange ? "yuvj420p" : "yuv420p");
    const QString colourspace = matrix == "bt709" ? "bt709" : "smpte170m";
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-filter_complex", filter, "-t", "4",
                            "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-colorspace", colourspace,
                            "-color_primaries", matrix == "bt709" ? "bt709" : "smpte170m", "-color_trc",
                            matrix == "bt709" ? "bt709" : "smpte170m", "-color_range", range, "-f", "mpegts", path});
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

int distance(QRgb a, QRgb b)
{
    return std::max({qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))});
}
} // namespace

class TestVideoColours : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_streams.isValid());
        m_server = std::make_unique<LoopbackStreamServer>(m_streams.path());
        QVERIFY(m_server->listen());
        CategoryLog::start("vistaro.video");
    }

    void patchesKeepTheirColours_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("matrix");
        QTest::addColumn<bool>("fullRange");
        // The player decides BT.709 for HD and BT.601 for SD; J420 is full range.
        // The streams carry what they claim (ffmpeg writes red #c02020 at
        // 576 lines as Y=85 U=104 V=198, at 720 lines as Y=73 U=112 V=198):
        // drawn with the other matrix, red comes out as #ce301e (SD with
        // BT.709) or #b21022 (HD with BT.601), far outside the tolerance.
        QTest::newRow("HD, BT.709, limited range") << QSize(1272, 720) << "bt709" << false;
        QTest::newRow("SD, BT.601, limited range") << QSize(720, 576) << "bt601" << false;
        QTest::newRow("SD, BT.601, full range") << QSize(720, 576) << "bt601" << true;
    }

    void patchesKeepTheirColours()
    {
        QFETCH(QSize, size);
        QFETCH(QString, matrix);
        QFETCH(bool, fullRange);
        const QString file = QStringLiteral("%1-%2-%3.ts").arg(size.height()).arg(matrix).arg(fullRange);
        QVERIFY(makeBars(m_streams.filePath(file), size, matrix, fullRange));

        QQuickWindow window;
        window.setColor(Qt::black);
        window.resize(size);
        auto player = std::make_unique<VlcMediaPlayer>();
        QVERIFY(player->isReady());
        VideoTextureItem item(window.contentItem());
        item.setSize(size);
        item.setFrameSource(player->frameSource());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY2(window.rendererInterface()->graphicsApi() != QSGRendererInterface::Software,
                 "the GPU path is not in use");

        player->open(checkedAddress(m_server->url(file)));
        QTRY_VERIFY_WITH_TIMEOUT(item.framesPresented() >= 5, 15000);
        const PictureFormat format = player->frameSource()->format();
        QCOMPARE(format.fullRange, fullRange);

        const QImage shot = window.grabWindow().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shot.size(), size);
        const int width = size.width() / int(kPatches.size());
        QStringList wrong;
        for (int i = 0; i < kPatches.size(); ++i) {
            const QPoint centre(i * width + width / 2, size.height() / 2);
            const QRgb seen = shot.pixel(centre);
            if (distance(seen, kPatches[i]) > 6)
                wrong << QStringLiteral("patch %1: expected #%2, seen #%3")
                             .arg(i)
                             .arg(kPatches[i] & 0xffffff, 6, 16, QLatin1Char('0'))
                             .arg(seen & 0xffffff, 6, 16, QLatin1Char('0'));
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));

        // Pacing: every delivered frame is either presented or dropped.
        const VideoFrameSource::Pacing pacing = player->frameSource()->pacing();
        QVERIFY(pacing.presented >= 5);
        QVERIFY(pacing.delivered >= pacing.presented);
        QCOMPARE(pacing.dropped, pacing.delivered - pacing.presented);

        // At the end the counts go to the log as one line.
        CategoryLog::clear();
        player.reset();
        QCOMPARE(CategoryLog::lines().size(), 1);
        static const QRegularExpression line(
            QStringLiteral("^video frames: delivered=(\\d+) presented=(\\d+) dropped=(\\d+) repeated=(\\d+)$"));
        const QRegularExpressionMatch match = line.match(CategoryLog::lines().first());
        QVERIFY2(match.hasMatch(), qPrintable(CategoryLog::lines().first()));
        QVERIFY(match.captured(2).toULongLong() >= pacing.presented);
    }

private:
    QTemporaryDir m_streams;
    std::unique_ptr<LoopbackStreamServer> m_server;
};

QTEST_MAIN(TestVideoColours)
#include "tst_video_colours.moc"
