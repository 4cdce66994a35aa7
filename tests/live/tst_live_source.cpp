// The live source against head-ends on 127.0.0.1: it keeps the key-frame
// cache filled, finds its way back to a server that returns, gives up
// nothing when a server is dead, leaves other formats alone, and lets the
// process end when a prepared channel goes just before the application.

#include "category_log.h"
#include "checked_address.h"
#include "hostile_http_server.h"
#include "live/live_source.h"
#include "live/neighbour_preparer.h"
#include "live/ts_stream_index.h"
#include "loopback_stream_server.h"
#include "platform/log_safe.h"
#include "test_certificates.h"
#include "test_streams.h"
#include "ts_packets.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <algorithm>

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
        LivePreparedChannel channel(checkedAddress(url)); // starts connecting
    }
    return 0;
}

const LiveSource::Timing QuickTiming{{20ms, 40ms, 80ms}, 500ms};

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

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

Q_DECLARE_METATYPE(HostileHttpServer::Script)

class TestLiveSource : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void cacheServesFromKeyFrame();
    void serverThatReturnsIsPickedUpAgain();
    void hostileServers_data();
    void hostileServers();
    void refusingNeighbourIsAskedAgainOnlyWhenAsked();
    void otherFormatsAreLeftAlone_data();
    void otherFormatsAreLeftAlone();
    void addressesItPrepares_data();
    void addressesItPrepares();
    void capHoldsWithoutKeyFrames_data();
    void capHoldsWithoutKeyFrames();
    void limitFollowsKeyFrameDistance_data();
    void limitFollowsKeyFrameDistance();
    void streamWithoutKeyFramesIsGivenUp();
    void processEndsWhileAChannelStops();

private:
    QTemporaryDir m_streams;
    TestCertificates m_certificates;
};

void TestLiveSource::initTestCase()
{
    using namespace TsPackets;
    QVERIFY(m_streams.isValid());
    QVERIFY(TestStreams::makeChannel(m_streams.filePath("blue.ts"), "blue", 10, 50));
    // Key frames 0.4 s and 4 s apart, and a channel that changes from the
    // one to the other: 4 s of 0.4 s, then 8 s of 4 s.
    QVERIFY(TestStreams::makeChannel(m_streams.filePath("short-gop.ts"), "green", 8, 10));
    QVERIFY(TestStreams::makeChannel(m_streams.filePath("long-gop.ts"), "green", 8, 100));
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  "color=c=green:size=320x180:rate=25,noise=alls=12:allf=t", "-t", "12", "-c:v", "libx264",
                  "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "1000", "-x264-params", "scenecut=0",
                  "-force_key_frames", "expr:if(lt(n,100),eq(mod(n,10),0),eq(mod(n,100),0))", "-f", "mpegts",
                  m_streams.filePath("changing-gop.ts")});
    QVERIFY(ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0);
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
    // https addresses are checked against the test CA.
    QVERIFY2(m_certificates.create(), qPrintable(m_certificates.error()));
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(m_certificates.caFile());
    QSslConfiguration::setDefaultConfiguration(configuration);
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
    // One line for each reason while away, one for the return.
    const QStringList lines = liveLines();
    for (const QString &line : lines)
        QVERIFY2(line.contains(server.url("blue.ts")), qPrintable(line));
    QVERIFY2(lines.last().contains("delivers again"), qPrintable(lines.join(u'\n')));
    QCOMPARE(lines.filter("broke off").size(), lines.size() - 1);
}

void TestLiveSource::hostileServers_data()
{
    using Answer = HostileHttpServer::Answer;
    QTest::addColumn<QString>("server"); // closed, tables only, or how the hostile server answers
    QTest::addColumn<HostileHttpServer::Script>("script");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("refused"); // given up after refusalLimit attempts, else asked again and again
    QTest::addColumn<QString>("reason"); // in the one log line of the failure
    QTest::addColumn<int>("stopWithin"); // ms

    const auto hostile = [](Answer answer, int status = 0, QByteArray location = {}) {
        return HostileHttpServer::Script{answer, status, std::move(location)};
    };
    QTest::newRow("connection refused") << "closed" << hostile(Answer::Status) << false << false << "connection refused" << 1000;
    QTest::newRow("accepts, never answers") << "hostile" << hostile(Answer::Silent) << false << false
                                            << "nothing received within the time-out" << 1000;
    QTest::newRow("ends after the tables") << "tables only" << hostile(Answer::Status) << false << false
                                           << "the server closed the stream" << 1000;
    QTest::newRow("closes at once") << "hostile" << hostile(Answer::CloseAtOnce) << false << false
                                    << "the server closed the connection" << 1000;
    QTest::newRow("random bytes") << "hostile" << hostile(Answer::RandomBytes) << false << false << "" << 1000;
    for (int status : {401, 403, 404, 410, 429})
        QTest::addRow("HTTP %d", status) << "hostile" << hostile(Answer::Status, status) << false << true
                                         << QStringLiteral("HTTP %1 Refused").arg(status) << 1000;
    QTest::newRow("HTTP 503") << "hostile" << hostile(Answer::Status, 503) << false << false << "HTTP 503 Refused" << 1000;
    QTest::newRow("redirect to a local file") << "hostile" << hostile(Answer::Redirect, 0, "file:///etc/hostname")
                                              << false << true << "unsupported protocol" << 1000;
    QTest::newRow("https redirected to http") << "hostile" << hostile(Answer::Redirect, 0, "http://127.0.0.1:9/a.ts")
                                              << true << true << "redirect to an address that is not encrypted" << 1000;
    QTest::newRow("redirect loop") << "hostile" << hostile(Answer::Redirect, 0, "/live/again.ts") << false << true
                                   << "too many redirects" << 1000;
    QTest::newRow("a byte now and then") << "hostile" << hostile(Answer::Drip) << false << false
                                         << "no key frame within 1 s" << 1000;
    // Read to its end (the row's time-out leaves room for that on a busy machine).
    QTest::newRow("1 MiB header line") << "hostile" << hostile(Answer::HugeHeaderLine) << false << false
                                       << "the server closed the stream" << 1000;
    // Qt's HTTP thread reads a chunk-size line a byte at a time, and its
    // end waits until it has read what arrived: over a second of it, and
    // over three on a loaded machine with sanitizers.
    QTest::newRow("endless chunk-size line") << "hostile" << hostile(Answer::EndlessChunkSize) << false << false
                                             << "nothing received within the time-out" << 10000;
}

// A prepared channel whose server is gone, broken or hostile: it is asked
// again with back-off, or given up after a few refusals; it logs the first
// failure (and the giving up), not every attempt, and no secret of its
// address; the cache never claims to serve; memory stays bounded; stopping
// ends it all at once.
void TestLiveSource::hostileServers()
{
    QFETCH(QString, server);
    QFETCH(HostileHttpServer::Script, script);
    QFETCH(bool, tls);
    QFETCH(bool, refused);
    QFETCH(QString, reason);
    QFETCH(int, stopWithin);
    HostileHttpServer hostile(script);
    if (tls)
        QVERIFY(hostile.useTls(m_certificates.certificate("localhost"), m_certificates.key("localhost")));
    hostile.dripInterval = 100ms;
    LoopbackStreamServer tables(m_streams.path());
    QString url = hostile.url();
    if (server == "closed") {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        url = QStringLiteral("http://127.0.0.1:%1/live/42.ts").arg(closed.serverPort());
    } else if (server == "tables only") {
        QVERIFY(tables.listen());
        url = tables.url("tables.ts");
    }
    if (tls)
        url.replace("127.0.0.1", "localhost"); // the name in the certificate
    // Credentials as operators put them into addresses.
    QUrl address(url);
    address.setUserInfo(QStringLiteral("viewer:Pa55-word"));
    address.setQuery(QStringLiteral("token=T0ken-42"));
    const QStringList secrets{"Pa55-word", "T0ken-42"};

    LiveSource::Timing timing = QuickTiming;
    // Long enough for a TLS handshake on a loaded machine with sanitizers.
    timing.stallTimeout = tls || script.answer == HostileHttpServer::Answer::HugeHeaderLine ? 5000ms : 500ms;
    timing.progressTimeout = 1000ms;
    const qint64 memoryBefore = residentBytes();
    LiveSource source{address, std::make_shared<KeyFrameCache>(), timing};
    source.start();
    if (refused) {
        QTRY_COMPARE_WITH_TIMEOUT(source.state(), LiveSource::State::Refused, 10000);
        QCOMPARE(source.connections(), timing.refusalLimit);
        QTest::qWait(300); // longer than every wait between attempts
        QCOMPARE(source.connections(), timing.refusalLimit);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(source.connections() >= 3, 20000);
        QVERIFY(source.state() != LiveSource::State::Refused && source.state() != LiveSource::State::Unsupported);
    }
    QVERIFY(!source.cache()->servable());
    QVERIFY(!source.cache()->openReader());
    const qint64 grown = residentBytes() - memoryBefore;
    QVERIFY2(grown < 64 << 20, qPrintable(QStringLiteral("%1 bytes more").arg(grown)));
    // A loop ends after five redirects, not after Qt's default of 50. Qt
    // may send a request again when the server closed a connection it kept.
    if (script.location.startsWith("/"))
        QVERIFY2(hostile.requests() <= source.connections() * 2 * 6, qPrintable(QString::number(hostile.requests())));

    QElapsedTimer stopping;
    stopping.start();
    source.stop();
    QVERIFY2(stopping.elapsed() < stopWithin, qPrintable(QString::number(stopping.elapsed())));
    QCOMPARE(source.state(), LiveSource::State::Stopped);
    const int connections = source.connections();
    QTest::qWait(200);
    QCOMPARE(source.connections(), connections);

    // One line for the first failure, and one more only when the reason
    // changes (noise may be told as a closed connection or as garbage).
    const QStringList lines = liveLines();
    if (reason.isEmpty()) {
        const QStringList failures = lines.filter("broke off");
        QVERIFY2(failures.size() < source.connections(), qPrintable(lines.join(u'\n')));
        for (qsizetype i = 1; i < failures.size(); ++i)
            QVERIFY2(failures[i].section(u';', 0, 0) != failures[i - 1].section(u';', 0, 0), qPrintable(failures[i]));
    } else {
        QCOMPARE(lines.size(), refused ? 2 : 1);
        QVERIFY2(lines.first().contains("(" + reason), qPrintable(lines.first()));
    }
    QVERIFY2(lines.first().contains(LogSafe::address(address)), qPrintable(lines.first()));
    for (const QString &line : lines)
        for (const QString &secret : secrets)
            QVERIFY2(!line.contains(secret), qPrintable(line));
}

// A neighbour whose server refuses it is not asked again while it stays a
// neighbour; a changed channel list, or a switch to it, asks again.
void TestLiveSource::refusingNeighbourIsAskedAgainOnlyWhenAsked()
{
    HostileHttpServer server({HostileHttpServer::Answer::Status, 403});
    const StreamAddress address = checkedAddress(server.url());
    const int limit = LiveSource::Timing{}.refusalLimit;
    NeighbourPreparer preparer;
    preparer.retarget(std::nullopt, {address});
    QTRY_COMPARE_WITH_TIMEOUT(server.requests(), limit, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!liveLines().filter("not asked again").isEmpty(), 5000);
    for (int i = 0; i < 3; ++i) { // switches elsewhere, with it a neighbour each time
        preparer.retarget(checkedAddress(QStringLiteral("http://127.0.0.1:9/other.ts")), {address});
        QTest::qWait(300);
    }
    QCOMPARE(server.requests(), limit);

    preparer.forgetRefusals(); // the list changed
    preparer.retarget(std::nullopt, {address});
    QTRY_COMPARE_WITH_TIMEOUT(server.requests(), 2 * limit, 15000);

    // Played, it is opened by its address; a neighbour again, it is asked again.
    preparer.retarget(address, {});
    QVERIFY(preparer.preparedAddresses().isEmpty());
    preparer.retarget(std::nullopt, {address});
    QTRY_VERIFY_WITH_TIMEOUT(server.requests() > 2 * limit, 15000);
    preparer.clear();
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
    // What may not be opened at all never comes this far.
    const std::optional<StreamAddress> checked = StreamAddress::from(address);
    QCOMPARE(checked && LiveSource::canPrepare(*checked), prepared);
}

void TestLiveSource::capHoldsWithoutKeyFrames_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<qsizetype>("cap");
    QTest::addColumn<bool>("everServable");
    QTest::newRow("no key frame at all") << "nokey.ts" << qsizetype(64 * 1024) << false;
    // Servable for the quarter of a second until the cap is reached.
    QTest::newRow("key frames further apart than the cap") << "sparse.ts" << qsizetype(256 * 1024) << true;
}

// 1 MB/s: held bytes stay under the cap at every look, a stream without key
// frames is never servable, and one whose key frames lie further apart
// than the cap is servable from each key frame until the cap is reached.
void TestLiveSource::capHoldsWithoutKeyFrames()
{
    QFETCH(QString, file);
    QFETCH(qsizetype, cap);
    QFETCH(bool, everServable);
    LoopbackStreamServer server(m_streams.path(), LoopbackStreamServer::Mode::Live, 1.0);
    QVERIFY(server.listen());
    LiveSource source(QUrl(server.url(file)), std::make_shared<KeyFrameCache>(cap), QuickTiming);
    source.start();
    QTRY_COMPARE_WITH_TIMEOUT(source.state(), LiveSource::State::Receiving, 5000);
    qsizetype most = 0;
    bool servable = false;
    QDeadlineTimer enough(2500); // more than two loops of the file
    while (!enough.hasExpired() && !(everServable && servable && source.cache()->overflows() >= 1)) {
        most = std::max(most, source.cache()->bytesHeld());
        servable = servable || source.cache()->servable();
        QTest::qWait(2);
    }
    QVERIFY2(most <= cap, qPrintable(QString::number(most)));
    QCOMPARE(servable, everServable);
    if (everServable)
        QVERIFY(source.cache()->overflows() >= 1);
    QCOMPARE(source.connections(), 1);
}

namespace {
// The bytes between one key frame and the next in a file, the last one
// reaching round to the first as the looping server sends it.
QList<qsizetype> keyFrameDistances(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    TsStreamIndex index;
    QList<qsizetype> at;
    qsizetype offset = 0;
    index.feed(file.readAll(), [&](QByteArrayView packet, TsStreamIndex::PacketKind kind) {
        if (kind == TsStreamIndex::PacketKind::RandomAccess)
            at.append(offset);
        offset += packet.size();
    });
    QList<qsizetype> distances;
    for (qsizetype i = 1; i < at.size(); ++i)
        distances.append(at[i] - at[i - 1]);
    if (!at.isEmpty())
        distances.append(offset - at.last() + at.first());
    return distances;
}
} // namespace

void TestLiveSource::limitFollowsKeyFrameDistance_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("key frames 0.4 s apart") << "short-gop.ts";
    QTest::newRow("key frames 4 s apart") << "long-gop.ts";
    QTest::newRow("0.4 s apart, then 4 s") << "changing-gop.ts";
}

// The cache holds at most twice the bytes between the stream's last two key
// frames (a small floor here, so that the measured size shows): far below
// the cap for close key frames, and grown for distant ones, so that a
// channel whose key frames lie further apart than before is missed at one
// key frame only and is served whole from the next one on. Twice the file
// at four times its rate.
void TestLiveSource::limitFollowsKeyFrameDistance()
{
    QFETCH(QString, file);
    const QList<qsizetype> distances = keyFrameDistances(m_streams.filePath(file));
    QVERIFY(distances.size() >= 2);
    const qsizetype shortest = *std::min_element(distances.begin(), distances.end());
    const qsizetype longest = *std::max_element(distances.begin(), distances.end());
    const bool changes = longest > KeyFrameCache::DistanceMargin * shortest;
    const qsizetype floor = 16 * 1024;
    const qint64 fileBytes = QFileInfo(m_streams.filePath(file)).size();
    const double seconds = file == "changing-gop.ts" ? 12 : 8;
    LoopbackStreamServer server(m_streams.path(), LoopbackStreamServer::Mode::Live, seconds / 4);
    QVERIFY(server.listen());
    auto cache = std::make_shared<KeyFrameCache>(KeyFrameCache::DefaultCapBytes, floor);
    LiveSource source(QUrl(server.url(file)), cache, QuickTiming);
    source.start();

    qsizetype smallestLimit = KeyFrameCache::DefaultCapBytes, largestLimit = 0, mostServed = 0;
    QDeadlineTimer enough(60000);
    while (cache->bytesReceived() < 2 * fileBytes && !enough.hasExpired()) {
        const qsizetype limitBefore = cache->limitBytes();
        const qsizetype held = cache->bytesHeld();
        const bool servable = cache->servable();
        const qsizetype limit = cache->limitBytes();
        QVERIFY2(held <= std::max(limitBefore, limit), qPrintable(QStringLiteral("%1 > %2").arg(held).arg(limit)));
        if (cache->keyFrameDistance() > 0) {
            smallestLimit = std::min(smallestLimit, limit);
            largestLimit = std::max(largestLimit, limit);
        }
        if (servable)
            mostServed = std::max(mostServed, held);
        QTest::qWait(2);
    }
    QVERIFY2(cache->bytesReceived() >= 2 * fileBytes, "the stream did not come twice round");
    QVERIFY(largestLimit > 0);
    const auto expected = [&](qsizetype distance) {
        return std::clamp(distance * KeyFrameCache::DistanceMargin, floor, KeyFrameCache::DefaultCapBytes);
    };
    // Each limit is twice a distance the stream has.
    QVERIFY2(smallestLimit >= expected(shortest) && largestLimit <= expected(longest),
             qPrintable(QStringLiteral("limits %1 to %2, distances %3 to %4")
                            .arg(smallestLimit).arg(largestLimit).arg(shortest).arg(longest)));
    QVERIFY(largestLimit < KeyFrameCache::DefaultCapBytes / 2);
    // A key frame is missed only where the distance grows past the limit:
    // once per round of the changing stream (and once more for where it was joined).
    const qint64 rounds = cache->bytesReceived() / fileBytes + 1;
    QVERIFY2(cache->overflows() <= (changes ? rounds + 1 : 0), qPrintable(QString::number(cache->overflows())));
    // ... and the next distant key frame is served with what follows it, past
    // where the close ones' limit would have dropped it.
    if (changes) {
        const qsizetype closeLimit = expected(*std::max_element(distances.begin(), distances.end(), [&](qsizetype a, qsizetype b) {
            return (a < longest / 2 ? a : 0) < (b < longest / 2 ? b : 0);
        }));
        QVERIFY(longest / 2 > closeLimit);
        QVERIFY2(mostServed > longest / 2, qPrintable(QString::number(mostServed)));
    }
    QCOMPARE(source.connections(), 1);
}

// A stream whose packets flow but never bring a key frame (a radio
// channel, key frames further apart than the progress time-out) can never
// be served: after a few connections it is left alone, as another format.
void TestLiveSource::streamWithoutKeyFramesIsGivenUp()
{
    LoopbackStreamServer server(m_streams.path(), LoopbackStreamServer::Mode::Live, 1.0);
    QVERIFY(server.listen());
    LiveSource::Timing timing = QuickTiming;
    timing.progressTimeout = 500ms;
    LiveSource source(QUrl(server.url("nokey.ts")), std::make_shared<KeyFrameCache>(), timing);
    source.start();
    QTRY_COMPARE_WITH_TIMEOUT(source.state(), LiveSource::State::Unsupported, 20000);
    QCOMPARE(source.connections(), timing.refusalLimit);
    QTest::qWait(700); // longer than a connection and a wait
    QCOMPARE(source.connections(), timing.refusalLimit);
    QCOMPARE(server.requestCount(), timing.refusalLimit);
    const QStringList lines = liveLines();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.first().contains("(no key frame within 0.5 s)"), qPrintable(lines.first()));
    QVERIFY2(lines.last().contains("not prepared"), qPrintable(lines.last()));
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
