// The live source against head-ends on 127.0.0.1: it keeps the key-frame
// cache filled, finds its way back to a server that returns, gives up
// nothing when a server is dead, leaves other formats alone, and lets the
// process end when a prepared channel goes just before the application.

#include "category_log.h"
#include "loopback_stream_server.h"
#include "media/live_source.h"
#include "media/neighbour_preparer.h"
#include "test_streams.h"
#include "ts_packets.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace std::chrono_literals;

namespace {
// The live source's log lines; they are written on its own thread.
QStringList liveLines()
{
    return CategoryLog::lines().filter(QStringLiteral("[live-source]"));
}

const QString childOption = QStringLiteral("--end-while-stopping");

// Child mode: a prepared channel is destroyed as the process ends, and its
// stop gets a pool thread only once the application object is being
// destroyed (or after a few seconds). Events no longer arrive once that
// object is gone, so a stop that ran then would wait for its connection's
// thread forever; the process must end, and leave nothing behind.
int endWhileStopping(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    QThreadPool::globalInstance()->start([] {
        QDeadlineTimer giveUp(3000);
        while (QCoreApplication::instance() && !giveUp.hasExpired())
            QThread::msleep(5);
    });
    QTcpServer closed;
    if (!closed.listen(QHostAddress::LocalHost))
        return 2;
    const QString url = QStringLiteral("http://127.0.0.1:%1/blue.ts").arg(closed.serverPort());
    closed.close();
    {
        LivePreparedChannel channel(url); // starts connecting
    }
    return 0;
}

const LiveSource::Timing QuickTiming{{20ms, 40ms, 80ms}, 500ms};

QByteArray readAvailable(KeyFrameReader &reader)
{
    QByteArray out(reader.available(), Qt::Uninitialized);
    out.resize(reader.read(out.data(), out.size()));
    return out;
}

// The kinds of the first few tables and key frames in the bytes.
QString firstMarks(const QByteArray &bytes)
{
    TsStreamIndex index;
    QStringList marks;
    index.feed(bytes, [&](QByteArrayView, TsStreamIndex::PacketKind kind) {
        if (marks.size() < 3 && kind != TsStreamIndex::PacketKind::Other)
            marks << (kind == TsStreamIndex::PacketKind::Pat   ? "PAT"
                      : kind == TsStreamIndex::PacketKind::Pmt ? "PMT"
                                                               : "KEY");
    });
    return marks.join(u' ');
}
} // namespace

class TestLiveSource : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void cacheServesFromKeyFrame();
    void serverThatReturnsIsPickedUpAgain();
    void deadServer_data();
    void deadServer();
    void otherFormatsAreLeftAlone_data();
    void otherFormatsAreLeftAlone();
    void addressesItPrepares_data();
    void addressesItPrepares();
    void capHoldsWithoutKeyFrames_data();
    void capHoldsWithoutKeyFrames();
    void processEndsWhileAChannelStops();

private:
    QTemporaryDir m_streams;
};

void TestLiveSource::initTestCase()
{
    using namespace TsPackets;
    QVERIFY(m_streams.isValid());
    QVERIFY(TestStreams::makeChannel(m_streams.filePath("blue.ts"), "blue", 10, 50));
    // 1 MB of video without any key frame, and 1 MB with one key frame at its start.
    QByteArray noKey, sparse = pat() + pmt(0x1b) + picture({0x09, 0x67, 0x65}, true);
    while (noKey.size() < 1024 * 1024) {
        noKey += pat() + pmt(0x1b) + picture({0x09, 0x41});
        for (int i = 0; i < 40; ++i)
            noKey += continuation();
    }
    while (sparse.size() < 1024 * 1024)
        sparse += continuation();
    for (const auto &[name, bytes] : {std::pair{"nokey.ts", noKey}, std::pair{"sparse.ts", sparse},
                                      std::pair{"tables.ts", pat() + pmt(0x1b)}}) {
        QFile file(m_streams.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    CategoryLog::start("vistaro.log");
}

void TestLiveSource::init()
{
    CategoryLog::clear();
}

// The cache of a live channel serves the tables and then a key frame.
void TestLiveSource::cacheServesFromKeyFrame()
{
    LoopbackStreamServer server(m_streams.path(), LoopbackStreamServer::Mode::Live, 10.0);
    QVERIFY(server.listen());
    LiveSource source(QUrl(server.url("blue.ts")), std::make_shared<KeyFrameCache>(), QuickTiming);
    source.start();
    QTRY_VERIFY_WITH_TIMEOUT(source.cache()->servable(), 10000);
    QCOMPARE(source.state(), LiveSource::State::Receiving);
    QCOMPARE(source.cache()->videoStreamType(), TsStreamIndex::H264);
    const auto reader = source.cache()->openReader();
    QVERIFY(reader);
    QCOMPARE(firstMarks(readAvailable(*reader)), QStringLiteral("PAT PMT KEY"));
    // The live bytes follow.
    QTRY_VERIFY_WITH_TIMEOUT(reader->available() > 0, 5000);
    QCOMPARE(source.connections(), 1);
    QCOMPARE(server.requestCount(), 1);
    QVERIFY(liveLines().isEmpty());
}

// The head-end goes away for a while and comes back on the same port.
void TestLiveSource::serverThatReturnsIsPickedUpAgain()
{
    LoopbackStreamServer server(m_streams.path(), LoopbackStreamServer::Mode::Live, 10.0);
    QVERIFY(server.listen());
    const quint16 port = server.port();
    LiveSource source(QUrl(server.url("blue.ts")), std::make_shared<KeyFrameCache>(), QuickTiming);
    source.start();
    QTRY_VERIFY_WITH_TIMEOUT(source.cache()->servable(), 10000);
    const auto reader = source.cache()->openReader(); // a player reading across the break
    QVERIFY(reader);

    server.stopServing();
    QTRY_VERIFY_WITH_TIMEOUT(!source.cache()->servable(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(liveLines().size() >= 2, 5000); // refused while away
    readAvailable(*reader);
    const qint64 before = reader->bytesDelivered();

    QVERIFY(server.listen(port));
    QTRY_VERIFY_WITH_TIMEOUT(source.cache()->servable(), 10000);
    QCOMPARE(source.state(), LiveSource::State::Receiving);
    QVERIFY(source.connections() >= 3);
    QCOMPARE(firstMarks(readAvailable(*source.cache()->openReader())), QStringLiteral("PAT PMT KEY"));
    // The reader from before the break continues at the new key frame.
    const QByteArray resumed = readAvailable(*reader);
    QVERIFY(reader->bytesDelivered() > before);
    QCOMPARE(firstMarks(resumed), QStringLiteral("PAT PMT KEY"));
    for (const QString &line : liveLines())
        QVERIFY2(line.contains("attempt") && line.contains(server.url("blue.ts")), qPrintable(line));
}

void TestLiveSource::deadServer_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("connection refused") << "refused";
    QTest::newRow("accepts, never answers") << "silent";
    QTest::newRow("404") << "missing";
    QTest::newRow("ends at once") << "tables only";
}

// A prepared channel whose server is dead: attempts go on with one log line
// each, the cache never claims to serve, and stopping ends it all.
void TestLiveSource::deadServer()
{
    QFETCH(QString, fault);
    LoopbackStreamServer server(m_streams.path());
    QTcpServer silent;
    QString url;
    if (fault == "refused") {
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        url = QStringLiteral("http://127.0.0.1:%1/blue.ts").arg(silent.serverPort());
        silent.close();
    } else if (fault == "silent") {
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        url = QStringLiteral("http://127.0.0.1:%1/blue.ts").arg(silent.serverPort());
    } else {
        QVERIFY(server.listen());
        url = server.url(fault == "missing" ? "missing.ts" : "tables.ts");
    }
    LiveSource::Timing timing = QuickTiming;
    timing.stallTimeout = 200ms;
    LiveSource source{QUrl(url), std::make_shared<KeyFrameCache>(), timing};
    source.start();
    QTRY_VERIFY_WITH_TIMEOUT(source.connections() >= 4, 10000);
    QVERIFY(!source.cache()->servable());
    QVERIFY(!source.cache()->openReader());
    const QStringList lines = liveLines();
    QVERIFY2(lines.size() >= 3, qPrintable(lines.join(u'\n')));
    QVERIFY(lines.size() <= source.connections());
    QVERIFY2(lines.last().contains(QStringLiteral("attempt %1").arg(lines.size())), qPrintable(lines.last()));
    source.stop();
    QCOMPARE(source.state(), LiveSource::State::Stopped);
    const int connections = source.connections();
    QTest::qWait(200);
    QCOMPARE(source.connections(), connections);
}

void TestLiveSource::otherFormatsAreLeftAlone_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::newRow("HLS playlist") << QByteArray("application/vnd.apple.mpegurl");
    QTest::newRow("web page") << QByteArray("text/html; charset=utf-8");
    QTest::newRow("MP4") << QByteArray("video/mp4");
}

// Not MPEG-TS: one request, a log line, and no further attempts.
void TestLiveSource::otherFormatsAreLeftAlone()
{
    QFETCH(QByteArray, contentType);
    LoopbackStreamServer server(m_streams.path(), LoopbackStreamServer::Mode::Live, 10.0);
    server.setContentType(contentType);
    QVERIFY(server.listen());
    LiveSource source(QUrl(server.url("blue.ts")), std::make_shared<KeyFrameCache>(), QuickTiming);
    source.start();
    QTRY_COMPARE_WITH_TIMEOUT(source.state(), LiveSource::State::Unsupported, 5000);
    QTest::qWait(300); // longer than every back-off
    QCOMPARE(server.requestCount(), 1);
    QCOMPARE(source.connections(), 1);
    QVERIFY(!source.cache()->servable());
    QCOMPARE(liveLines().size(), 1);
    QVERIFY(liveLines().first().contains("not prepared"));
}

void TestLiveSource::addressesItPrepares_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("prepared");
    QTest::newRow("http TS") << "http://127.0.0.1:8090/live/1.ts" << true;
    QTest::newRow("https, no file name") << "https://localhost/channel?id=3" << true;
    QTest::newRow("blanks around") << "\n  http://127.0.0.1/a.ts \n" << true;
    QTest::newRow("HLS") << "http://127.0.0.1/hls/index.m3u8" << false;
    QTest::newRow("HLS upper case") << "HTTP://127.0.0.1/HLS/INDEX.M3U8" << false;
    QTest::newRow("multicast") << "udp://@239.0.0.1:1234" << false;
    QTest::newRow("rtp") << "rtp://239.0.0.1:5004" << false;
    QTest::newRow("local file") << "file:///tmp/a.ts" << false;
    QTest::newRow("no host") << "http:///a.ts" << false;
    QTest::newRow("not an address") << "channel one" << false;
}

void TestLiveSource::addressesItPrepares()
{
    QFETCH(QString, address);
    QFETCH(bool, prepared);
    QCOMPARE(LiveSource::canPrepare(address), prepared);
}

void TestLiveSource::capHoldsWithoutKeyFrames_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("everServable");
    QTest::newRow("no key frame at all") << "nokey.ts" << false;
    QTest::newRow("key frames further apart than the cap") << "sparse.ts" << true;
}

// 1 MB/s with a cap of 64 KiB: held bytes stay under the cap at every look,
// and a stream without key frames is never servable.
void TestLiveSource::capHoldsWithoutKeyFrames()
{
    QFETCH(QString, file);
    QFETCH(bool, everServable);
    LoopbackStreamServer server(m_streams.path(), LoopbackStreamServer::Mode::Live, 1.0);
    QVERIFY(server.listen());
    const qsizetype cap = 64 * 1024;
    LiveSource source(QUrl(server.url(file)), std::make_shared<KeyFrameCache>(cap), QuickTiming);
    source.start();
    QTRY_COMPARE_WITH_TIMEOUT(source.state(), LiveSource::State::Receiving, 5000);
    qsizetype most = 0;
    bool servable = false;
    QDeadlineTimer enough(2500); // more than two loops of the file
    while (!enough.hasExpired() && !(everServable && source.cache()->overflows() >= 1)) {
        most = std::max(most, source.cache()->bytesHeld());
        servable = servable || source.cache()->servable();
        QTest::qWait(2);
    }
    QVERIFY2(most <= cap, qPrintable(QString::number(most)));
    if (everServable)
        QVERIFY(source.cache()->overflows() >= 1);
    else
        QVERIFY(!servable);
    QCOMPARE(source.connections(), 1);
}

void TestLiveSource::processEndsWhileAChannelStops()
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {childOption});
    // Far beyond its usual length; a stop that waits forever hangs it.
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

int main(int argc, char **argv)
{
    if (argc == 2 && QString::fromLocal8Bit(argv[1]) == childOption)
        return endWhileStopping(argc, argv);
    QCoreApplication application(argc, argv);
    TestLiveSource test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_live_source.moc"
