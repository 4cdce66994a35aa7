// The libVLC player against real streams served on 127.0.0.1 and a private
// PulseAudio daemon with two null sinks.

#include "category_log.h"
#include "checked_address.h"
#include "live/live_source.h"
#include "loopback_stream_server.h"
#include "media/vlc_media_player.h"
#include "picture/video_frame_source.h"
#include "picture/video_texture_item.h"
#include "picture/yuv_video_node.h"
#include "pulse_fixture.h"
#include "test_streams.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <mutex>

Q_DECLARE_METATYPE(EqualizerSettings)


class TestVlcMediaPlayer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void framesAndDimensions_data();
    void framesAndDimensions();
    void framesReachTextureItem();
    void unreachableStreamReportsError();
    void switchShowsNoFrameOfPreviousStream();
    void faultyStreamThenGoodChannel_data();
    void faultyStreamThenGoodChannel();
    void streamProgressWhilePlaying_data();
    void streamProgressWhilePlaying();
    void picturesDecodedCountsEachPictureOnce_data();
    void picturesDecodedCountsEachPictureOnce();
    void deviceListShowsSinks();
    void deviceChoiceMovesPlayingStream_data();
    void deviceChoiceMovesPlayingStream();
    void storedSettingsHoldFromFirstSound_data();
    void storedSettingsHoldFromFirstSound();
    void equalizer_data();
    void equalizer();
    void engineMemorySettings_data();
    void engineMemorySettings();

private:
    // Grabs the window: true when every sampled pixel is black.
    static bool showsBlack(QQuickWindow &window);
    // Waits for a sink input of this process that was not there before and
    // returns the first state seen, while the UI thread keeps running.
    std::optional<PulseFixture::SinkInput> firstNewSinkInput(const QSet<int> &known);
    QSet<int> currentSinkInputs();

    PulseFixture m_pulse;
    QTemporaryDir m_streams;
    std::unique_ptr<LoopbackStreamServer> m_server;
    std::unique_ptr<VlcMediaPlayer> m_player;
    QStringList m_offThreadSignals;
};

void TestVlcMediaPlayer::initTestCase()
{
    QVERIFY2(m_pulse.start(), qPrintable(m_pulse.log()));
    QVERIFY(m_streams.isValid());
    QVERIFY(TestStreams::make(m_streams.filePath("small.ts"), 320, 180, 20, 25, 440));
    QVERIFY(TestStreams::make(m_streams.filePath("wide.ts"), 480, 270, 20, 25, 880));
    QVERIFY(TestStreams::make(m_streams.filePath("hd.ts"), 1280, 720, 6, 25, 550));
    QVERIFY(TestStreams::make(m_streams.filePath("sound-only.ts"), 0, 0, 20, 25, 660, TestStreams::Tracks::SoundOnly));
    QVERIFY(TestStreams::make(m_streams.filePath("picture-only.ts"), 400, 300, 20, 25, 0,
                              TestStreams::Tracks::PictureOnly));
    // The same stream as HLS in 1 s segments, which the engine fetches
    // apart from the playlist's address.
    QProcess segmenter;
    segmenter.setWorkingDirectory(m_streams.path());
    segmenter.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-y", "-i", "small.ts", "-c", "copy",
                                               "-f", "hls", "-hls_time", "1", "-hls_list_size", "0",
                                               "-hls_playlist_type", "vod", "small.m3u8"});
    QVERIFY(segmenter.waitForFinished(60000) && segmenter.exitCode() == 0);
    QFile noise(m_streams.filePath("noise.ts"));
    QVERIFY(noise.open(QIODevice::WriteOnly));
    QList<quint32> randomWords(512 * 1024);
    QRandomGenerator::global()->fillRange(randomWords.data(), randomWords.size());
    noise.write(reinterpret_cast<const char *>(randomWords.constData()), randomWords.size() * sizeof(quint32));
    noise.close();
    m_server = std::make_unique<LoopbackStreamServer>(m_streams.path());
    QVERIFY(m_server->listen());
    CategoryLog::start("vistaro.debug");
}

void TestVlcMediaPlayer::init()
{
    m_player = std::make_unique<VlcMediaPlayer>();
    QVERIFY(m_player->isReady());
    m_offThreadSignals.clear();
    CategoryLog::clear();
    auto watch = [this](const char *name) {
        return [this, name] {
            if (QThread::currentThread() != qApp->thread())
                m_offThreadSignals.append(QString::fromLatin1(name));
        };
    };
    connect(m_player.get(), &MediaPlayer::mediaChanged, this, watch("mediaChanged"), Qt::DirectConnection);
    connect(m_player.get(), &MediaPlayer::playbackStateChanged, this, watch("playbackStateChanged"), Qt::DirectConnection);
    connect(m_player.get(), &MediaPlayer::generalStateChanged, this, watch("generalStateChanged"), Qt::DirectConnection);
    connect(m_player.get(), &MediaPlayer::videoDimensionsChanged, this, watch("videoDimensionsChanged"), Qt::DirectConnection);
    connect(m_player.get(), &MediaPlayer::errorOccurred, this, watch("errorOccurred"), Qt::DirectConnection);
    connect(m_player.get(), &MediaPlayer::textureChanged, this, watch("textureChanged"), Qt::DirectConnection);
    connect(m_player->frameSource(), &VideoFrameSource::frameReady, this, watch("frameReady"), Qt::DirectConnection);
}

void TestVlcMediaPlayer::cleanup()
{
    // Destroying a playing player must neither hang nor deliver late signals.
    m_player.reset();
    QCoreApplication::processEvents();
    QVERIFY2(m_offThreadSignals.isEmpty(), qPrintable(m_offThreadSignals.join(u' ')));
    QTRY_VERIFY_WITH_TIMEOUT(PulseFixture::sinkInputs(QCoreApplication::applicationPid()).isEmpty(), 5000);
}

void TestVlcMediaPlayer::framesAndDimensions_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("commonSize"); // asked for exactly from the first picture on
    QTest::newRow("320x180") << "small.ts" << QSize(320, 180) << false;
    QTest::newRow("480x270") << "wide.ts" << QSize(480, 270) << false;
    QTest::newRow("1280x720") << "hd.ts" << QSize(1280, 720) << true;
}

void TestVlcMediaPlayer::framesAndDimensions()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);
    QFETCH(bool, commonSize);
    VideoFrameSource *frames = m_player->frameSource();
    QSignalSpy dimensions(m_player.get(), &MediaPlayer::videoDimensionsChanged);
    QSignalSpy texture(m_player.get(), &MediaPlayer::textureChanged);
    QVERIFY(!m_player->hasTexture());

    m_player->open(checkedAddress(m_server->url(file)));
    QVERIFY(dimensions.wait(10000));
    QCOMPARE(QSize(dimensions.first().at(0).toInt(), dimensions.first().at(1).toInt()), size);
    QTRY_VERIFY(m_player->hasTexture());
    QVERIFY(texture.count() >= 1);
    QTRY_VERIFY_WITH_TIMEOUT(frames->framesDisplayed() >= 5, 10000);

    const VideoFrameSource::Frame frame = frames->latestFrame();
    QCOMPARE(frame.generation, frames->generation());
    // The picture stays planar (the decoder's 4:2:0 form). A common size is
    // asked for as it is; any other the engine fits into buffers of about
    // the decoder's padded size.
    QVERIFY(!frame.isNull());
    QCOMPARE(frame.picture->format.layout, PictureFormat::Layout::I420);
    QCOMPARE(frame.picture->format.size.width(), size.width());
    if (commonSize)
        QCOMPARE(frame.picture->format.size, size);
    else
        QVERIFY(frame.picture->format.size.height() > size.height());
    // The test picture is colourful: a decoded frame is not one flat colour.
    const QImage image = planarToImage(*frame.picture);
    QSet<QRgb> colours;
    for (int y = 0; y < size.height(); y += 9)
        for (int x = 0; x < size.width(); x += 9)
            colours.insert(image.pixel(x, y) & 0xffffff);
    QVERIFY2(colours.size() > 8, qPrintable(QString::number(colours.size())));

    // The engine has told the visible size: the next stream with such
    // buffers gets exactly that, so the engine copies instead of stretching.
    m_player->open(checkedAddress(m_server->url(file)));
    QTRY_VERIFY_WITH_TIMEOUT(frames->latestFrame().generation == frames->generation()
                                 && !frames->latestFrame().isNull(),
                             10000);
    const VideoFrameSource::Frame next = frames->latestFrame();
    QVERIFY(!next.isNull());
    QCOMPARE(next.picture->format.size, size);

    m_player->stop();
    QVERIFY(m_player->hasTexture()); // once set up, stays
}

void TestVlcMediaPlayer::framesReachTextureItem()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickWindow window;
    window.resize(480, 270);
    VideoTextureItem item(window.contentItem());
    item.setSize(QSizeF(480, 270));
    item.setFrameSource(m_player->frameSource());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(item.framesPresented(), 0);

    m_player->open(checkedAddress(m_server->url("wide.ts")));
    QTRY_VERIFY_WITH_TIMEOUT(item.framesPresented() >= 3, 10000);
    QCOMPARE(item.lastPresentedGeneration(), m_player->frameSource()->generation());

    // The picture fills the item: corners and centre are not the black clear colour.
    const QImage shot = window.grabWindow();
    int lit = 0;
    for (const QPoint p : {QPoint(5, 5), QPoint(474, 5), QPoint(240, 135), QPoint(5, 264), QPoint(474, 264)})
        lit += qGray(shot.pixel(p)) > 10 ? 1 : 0;
    QVERIFY2(lit >= 3, qPrintable(QString::number(lit)));

    // Only new frames are drawn: after stop the count stays.
    m_player->stop();
    QTest::qWait(200);
    const int presented = item.framesPresented();
    window.contentItem()->update();
    QTest::qWait(200);
    QCOMPARE(item.framesPresented(), presented);
}

void TestVlcMediaPlayer::unreachableStreamReportsError()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    QSignalSpy errors(m_player.get(), &MediaPlayer::errorOccurred);
    m_player->open(checkedAddress(QStringLiteral("http://127.0.0.1:%1/none.ts").arg(port)));
    QVERIFY(errors.wait(10000));
}

// Right after a switch there is no frame to show, and a late picture of the
// previous stream does not come back.
void TestVlcMediaPlayer::switchShowsNoFrameOfPreviousStream()
{
    VideoFrameSource *frames = m_player->frameSource();
    m_player->open(checkedAddress(m_server->url("small.ts")));
    QTRY_VERIFY_WITH_TIMEOUT(frames->framesDisplayed() >= 5, 10000);
    QVERIFY(!frames->latestFrame().isNull());

    for (const char *next : {"wide.ts", "small.ts", "wide.ts"}) {
        m_player->open(checkedAddress(m_server->url(next)));
        QVERIFY(frames->latestFrame().isNull());
        QTRY_VERIFY_WITH_TIMEOUT(!frames->latestFrame().isNull(), 10000);
        QCOMPARE(frames->latestFrame().generation, frames->generation());
    }
}

bool TestVlcMediaPlayer::showsBlack(QQuickWindow &window)
{
    const QImage shot = window.grabWindow();
    for (int y = 2; y < shot.height(); y += 16)
        for (int x = 2; x < shot.width(); x += 16)
            if (qGray(shot.pixel(x, y)) > 12)
                return false;
    return true;
}

void TestVlcMediaPlayer::faultyStreamThenGoodChannel_data()
{
    QTest::addColumn<QString>("file"); // on the test server; empty: see `fault`
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<bool>("sound");
    QTest::addColumn<bool>("reportsError");

    QTest::newRow("connection refused") << "" << "refused" << false << false << true;
    QTest::newRow("404") << "missing.ts" << "" << false << false << true;
    QTest::newRow("random bytes") << "noise.ts" << "" << false << false << false;
    QTest::newRow("server goes away") << "" << "server goes away" << true << true << false;
    QTest::newRow("sound only") << "sound-only.ts" << "" << false << true << false;
    QTest::newRow("picture only") << "picture-only.ts" << "" << true << false << false;
    // Pretty-printed guides put the address on a line of its own.
    QTest::newRow("address between line breaks") << "" << "line breaks" << true << true << false;
    // A stream that plays, but from a local file: never opened.
    QTest::newRow("local file") << "" << "local file" << false << false << false;
}

// Whatever the faulty channel does, the screen goes black at the switch and
// shows nothing of the previous channel, the player stays usable, and the
// next good channel plays.
void TestVlcMediaPlayer::faultyStreamThenGoodChannel()
{
    QFETCH(QString, file);
    QFETCH(QString, fault);
    QFETCH(bool, picture);
    QFETCH(bool, sound);
    QFETCH(bool, reportsError);

    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickWindow window;
    window.setColor(Qt::black); // the video surface's black box
    window.resize(320, 180);
    VideoTextureItem item(window.contentItem());
    item.setSize(QSizeF(320, 180));
    item.setFrameSource(m_player->frameSource());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    VideoFrameSource *frames = m_player->frameSource();

    // Every picture drawn after a switch belongs to the stream switched to.
    quint64 expectedGeneration = 0;
    qint64 switchedAtNs = 0;
    QStringList stalePictures;
    connect(&item, &VideoTextureItem::framePresented, this, [&] {
        const quint64 generation = item.lastPresentedGeneration();
        if (item.lastPresentedAtNs() > switchedAtNs && generation < expectedGeneration)
            stalePictures << QStringLiteral("generation %1 after switching to %2").arg(generation).arg(expectedGeneration);
    });
    // What a channel's address comes to: opened when it may be, else the
    // player is stopped (as the channel player does).
    const auto switchTo = [&](const QString &url) {
        if (const std::optional<StreamAddress> address = StreamAddress::from(url))
            m_player->open(*address);
        else
            m_player->stop();
        switchedAtNs = VideoFrameSource::nowNs();
        expectedGeneration = frames->generation();
    };

    switchTo(m_server->url("small.ts"));
    QTRY_VERIFY_WITH_TIMEOUT(item.framesPresented() >= 3 && !showsBlack(window), 10000);

    std::unique_ptr<LoopbackStreamServer> dying;
    QString url = m_server->url(file);
    if (fault == "refused") {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        url = QStringLiteral("http://127.0.0.1:%1/none.ts").arg(closed.serverPort());
    } else if (fault == "line breaks") {
        url = QStringLiteral("\n      %1\n    ").arg(m_server->url("wide.ts"));
    } else if (fault == "local file") {
        url = QUrl::fromLocalFile(m_streams.filePath(QStringLiteral("wide.ts"))).toString();
        QVERIFY(!StreamAddress::from(url)); // never reaches the engine
    } else if (fault == "server goes away") {
        dying = std::make_unique<LoopbackStreamServer>(m_streams.path(), LoopbackStreamServer::Mode::Live, 20.0);
        QVERIFY(dying->listen());
        url = dying->url("wide.ts");
    }
    QSignalSpy errors(m_player.get(), &MediaPlayer::errorOccurred);
    const QSet<int> knownSinkInputs = currentSinkInputs();
    switchTo(url);
    QTRY_VERIFY_WITH_TIMEOUT(showsBlack(window), 5000);

    if (sound)
        QVERIFY2(firstNewSinkInput(knownSinkInputs), "no sound from the channel");
    if (reportsError)
        QVERIFY(errors.wait(10000));
    if (picture) {
        QTRY_VERIFY_WITH_TIMEOUT(item.lastPresentedGeneration() == expectedGeneration && !showsBlack(window), 10000);
    } else {
        // Give a late picture time to show up wrongly.
        QTest::qWait(500);
        QVERIFY(showsBlack(window));
        QVERIFY(item.lastPresentedGeneration() < expectedGeneration);
    }
    if (dying) {
        QSignalSpy stateChanges(m_player.get(), &MediaPlayer::playbackStateChanged);
        dying.reset(); // its connections go with it
        QVERIFY2(stateChanges.wait(10000), "the engine did not notice the end of the stream");
    }

    const int presented = item.framesPresented();
    switchTo(m_server->url("wide.ts"));
    QTRY_VERIFY_WITH_TIMEOUT(item.framesPresented() >= presented + 3
                                 && item.lastPresentedGeneration() == expectedGeneration && !showsBlack(window),
                             10000);
    QVERIFY2(stalePictures.isEmpty(), qPrintable(stalePictures.join(u'\n')));
}

// What the playback watchdog counts on: while a stream plays, its progress
// moves on, also for a short file the engine reads at once and for HLS,
// whose segments it fetches apart from the address it opened.
void TestVlcMediaPlayer::streamProgressWhilePlaying_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("MPEG-TS over HTTP") << "small.ts";
    QTest::newRow("HLS") << "small.m3u8";
}

void TestVlcMediaPlayer::streamProgressWhilePlaying()
{
    QFETCH(QString, file);
#ifdef __SANITIZE_ADDRESS__
    // Not our code: libVLC's HLS module frees with free() what it made with
    // new, and AddressSanitizer ends the process there.
    if (file.endsWith(QLatin1String(".m3u8")))
        QSKIP("libVLC's HLS module mixes new and free, which AddressSanitizer stops at");
#endif
    LoopbackStreamServer playlists(m_streams.path());
    playlists.setContentType("application/vnd.apple.mpegurl");
    QVERIFY(playlists.listen());
    m_player->open(checkedAddress(file.endsWith(QLatin1String(".m3u8")) ? playlists.url(file) : m_server->url(file)));
    QTRY_VERIFY_WITH_TIMEOUT(m_player->frameSource()->framesDisplayed() > 0, 10000);
    quint64 progress = m_player->streamProgress();
    for (int i = 0; i < 3; ++i) {
        QTest::qWait(1500);
        const quint64 now = m_player->streamProgress();
        QVERIFY2(now != progress, qPrintable(QStringLiteral("no progress in step %1").arg(i + 1)));
        progress = now;
    }
}

void TestVlcMediaPlayer::picturesDecodedCountsEachPictureOnce_data()
{
    QTest::addColumn<QString>("source"); // ffmpeg's lavfi source
    QTest::addColumn<QStringList>("encoder");
    QTest::addColumn<bool>("still");
    const QStringList h264{"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency"};
    QTest::newRow("a moving picture") << "testsrc2=size=320x180:rate=25" << h264 << false;
    QTest::newRow("a still scene") << "color=c=green:size=320x180:rate=25" << h264 << true;
    QTest::newRow("pictures sent out of order (B-frames)")
        << "testsrc2=size=320x180:rate=25" << QStringList{"-c:v", "libx264", "-preset", "medium", "-bf", "3"} << false;
    QTest::newRow("HEVC") << "testsrc2=size=320x180:rate=25"
                          << QStringList{"-c:v", "libx265", "-x265-params", "log-level=error"} << false;
}

// The count the neighbour guard judges by: each picture of the stream once,
// a still scene's too, whose pictures the frame source cannot tell from the
// one before (as it cannot tell a redraw of a frozen picture).
void TestVlcMediaPlayer::picturesDecodedCountsEachPictureOnce()
{
    QFETCH(QString, source);
    QFETCH(QStringList, encoder);
    QFETCH(bool, still);
    constexpr int pictures = 100;
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source,
                                                       "-frames:v", QString::number(pictures)}
                                               + encoder
                                               + QStringList{"-pix_fmt", "yuv420p", "-f", "mpegts",
                                                             m_streams.filePath("counted.ts")});
    QVERIFY(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
    QCOMPARE(m_player->picturesDecoded(), quint64(0));

    QSignalSpy ended(m_player.get(), &MediaPlayer::ended);
    m_player->open(checkedAddress(m_server->url("counted.ts")));
    QVERIFY(ended.wait(20000));
    QTRY_COMPARE_WITH_TIMEOUT(m_player->picturesDecoded(), quint64(pictures), 5000);
    const quint64 changed = m_player->frameSource()->picturesChanged();
    if (still)
        QVERIFY2(changed <= 2, qPrintable(QString::number(changed)));
    else
        QVERIFY2(changed >= pictures * 9 / 10, qPrintable(QString::number(changed)));

    // A new stream counts from 0 again.
    m_player->open(checkedAddress(m_server->url("counted.ts")));
    QCOMPARE(m_player->picturesDecoded(), quint64(0));
}

void TestVlcMediaPlayer::deviceListShowsSinks()
{
    const QList<OutputDevice> devices = m_player->outputDevices();
    QStringList ids;
    for (const OutputDevice &d : devices)
        ids.append(d.id);
    QVERIFY2(ids.contains("vistaro_a") && ids.contains("vistaro_b"), qPrintable(ids.join(u' ')));
    QVERIFY(devices.contains(OutputDevice{"vistaro_b", "Vistaro_B"}));
}

QSet<int> TestVlcMediaPlayer::currentSinkInputs()
{
    QSet<int> ids;
    for (const auto &input : PulseFixture::sinkInputs())
        ids.insert(input.index);
    return ids;
}

std::optional<PulseFixture::SinkInput> TestVlcMediaPlayer::firstNewSinkInput(const QSet<int> &known)
{
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        for (const auto &input : PulseFixture::sinkInputs(QCoreApplication::applicationPid()))
            if (!known.contains(input.index))
                return input;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return std::nullopt;
}

void TestVlcMediaPlayer::deviceChoiceMovesPlayingStream_data()
{
    QTest::addColumn<QStringList>("targets");
    QTest::newRow("to b") << QStringList{"vistaro_b"};
    QTest::newRow("to b and back to a") << QStringList{"vistaro_b", "vistaro_a"};
}

void TestVlcMediaPlayer::deviceChoiceMovesPlayingStream()
{
    QFETCH(QStringList, targets);
    const QSet<int> before = currentSinkInputs();
    m_player->open(checkedAddress(m_server->url("small.ts")));
    const auto input = firstNewSinkInput(before);
    QVERIFY(input);
    for (const QString &target : targets) {
        m_player->setOutputDevice(target, target);
        QTRY_COMPARE_WITH_TIMEOUT(PulseFixture::sinkInputs(QCoreApplication::applicationPid()).value(0).sink,
                                  target, 5000);
        QCOMPARE(PulseFixture::sinkInputs(QCoreApplication::applicationPid()).value(0).index, input->index);
    }
}

void TestVlcMediaPlayer::storedSettingsHoldFromFirstSound_data()
{
    QTest::addColumn<double>("firstVolume");
    QTest::addColumn<QString>("device");
    QTest::addColumn<double>("secondVolume");
    QTest::newRow("quiet on b, then louder") << 0.3 << "vistaro_b" << 0.6;
    QTest::newRow("loud on a, then quieter") << 0.8 << "vistaro_a" << 0.25;
}

// Volume and device set before the first stream, and a volume set before a
// channel switch, are in force on the new stream from its start.
void TestVlcMediaPlayer::storedSettingsHoldFromFirstSound()
{
    QFETCH(double, firstVolume);
    QFETCH(QString, device);
    QFETCH(double, secondVolume);

    m_player->setVolume(firstVolume);
    m_player->setOutputDevice(device, device);
    QCOMPARE(m_player->volume(), firstVolume);

    QSet<int> known = currentSinkInputs();
    m_player->open(checkedAddress(m_server->url("small.ts")));
    auto first = firstNewSinkInput(known);
    QVERIFY(first);
    QCOMPARE(first->sink, device);
    QCOMPARE(first->volumePercent, qRound(firstVolume * 100));

    m_player->setVolume(secondVolume);
    known = currentSinkInputs();
    m_player->open(checkedAddress(m_server->url("wide.ts")));
    auto second = firstNewSinkInput(known);
    QVERIFY(second);
    QCOMPARE(second->sink, device);
    QCOMPARE(second->volumePercent, qRound(secondVolume * 100));
    QCOMPARE(m_player->volume(), secondVolume);

    // And it stays so once the stream runs.
    QTest::qWait(300);
    const auto settled = PulseFixture::sinkInputs(QCoreApplication::applicationPid());
    QCOMPARE(settled.size(), 1);
    QCOMPARE(settled.first().sink, device);
    QCOMPARE(settled.first().volumePercent, qRound(secondVolume * 100));
}

void TestVlcMediaPlayer::equalizer_data()
{
    QTest::addColumn<EqualizerSettings>("settings");
    QTest::addColumn<QString>("complaint");
    QTest::newRow("live preset, bass band") << EqualizerSettings{9, 10.0f, {{31.25f, 10.0f}}} << QString();
    QTest::newRow("unknown preset") << EqualizerSettings{99, 0.0f, {}} << "Equalizer preset 99 does not exist.";
    QTest::newRow("no such band") << EqualizerSettings{9, 10.0f, {{33.0f, 10.0f}}} << "Equalizer has no band at 33 Hz.";
}

// The equalizer is set before playback and stays for the streams that follow;
// playback goes on with it.
void TestVlcMediaPlayer::equalizer()
{
    QFETCH(EqualizerSettings, settings);
    QFETCH(QString, complaint);
    m_player->setEqualizer(settings);
    QCOMPARE(CategoryLog::lines(), complaint.isEmpty() ? QStringList() : QStringList{complaint});

    for (const char *file : {"small.ts", "wide.ts"}) {
        const QSet<int> known = currentSinkInputs();
        QSignalSpy errors(m_player.get(), &MediaPlayer::errorOccurred);
        m_player->open(checkedAddress(m_server->url(file)));
        QVERIFY(firstNewSinkInput(known));
        QVERIFY(errors.isEmpty());
    }
}

namespace {
std::mutex engineLinesMutex;
QStringList engineLines;
QtMessageHandler handlerBefore = nullptr;

void collectEngineLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, "vistaro.engine") == 0) {
        std::lock_guard lock(engineLinesMutex);
        engineLines.append(message);
        return; // the engine is talkative at debug level
    }
    handlerBefore(type, context, message);
}

QStringList engineLinesWith(const QString &text)
{
    std::lock_guard lock(engineLinesMutex);
    return engineLines.filter(text);
}
} // namespace

void TestVlcMediaPlayer::engineMemorySettings_data()
{
    QTest::addColumn<bool>("prepared");
    QTest::newRow("opened by address") << false;
    QTest::newRow("prepared from a key-frame cache") << true;
}

// What the engine holds while it plays is set on each media, the start-up
// arguments staying one text: the stream's read-ahead buffer. The engine
// says what it took in its own messages.
void TestVlcMediaPlayer::engineMemorySettings()
{
    QFETCH(bool, prepared);
    QCOMPARE(VlcMediaPlayer::engineArguments(),
             QStringList{QStringLiteral("--network-caching=150 --clock-jitter=0 --clock-synchro=0")});
    {
        std::lock_guard lock(engineLinesMutex);
        engineLines.clear();
    }
    handlerBefore = qInstallMessageHandler(collectEngineLines);
    QLoggingCategory::setFilterRules(QStringLiteral("vistaro.engine.debug=true"));
    // A player made now, with the engine's messages on from its start.
    m_player = std::make_unique<VlcMediaPlayer>();
    QVERIFY(m_player->isReady());
    // Live, as a head-end sends it: the engine sizes the read-ahead of a
    // stream of known length by that length instead.
    LoopbackStreamServer live(m_streams.path(), LoopbackStreamServer::Mode::Live, 6.0);
    QVERIFY(live.listen());
    const QUrl url = live.url(QStringLiteral("hd.ts"));
    std::unique_ptr<LiveSource> source;
    if (prepared) {
        source = std::make_unique<LiveSource>(url, std::make_shared<KeyFrameCache>());
        source->start();
        QTRY_VERIFY_WITH_TIMEOUT(source->cache()->servable(), 10000);
        m_player->openPrepared(source->cache()->openReader(), checkedAddress(url.toString()));
    } else {
        m_player->open(checkedAddress(url.toString()));
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_player->frameSource()->framesDisplayed() >= 1, 10000);
    const QStringList readAhead = engineLinesWith(QStringLiteral("bytes buffer"));
    m_player.reset();
    source.reset();
    QLoggingCategory::setFilterRules(QStringLiteral("vistaro.engine.debug=false"));
    qInstallMessageHandler(handlerBefore);

    QVERIFY2(!readAhead.isEmpty(), "the stream said nothing of its read-ahead");
    for (const QString &line : readAhead)
        QVERIFY2(line.contains(QStringLiteral("using 2097152 bytes buffer")), qPrintable(line));
}

QTEST_MAIN(TestVlcMediaPlayer)
#include "tst_vlc_media_player.moc"
