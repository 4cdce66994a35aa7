/*
 * Tests the guide's HTTPS download and remote load against a scripted server: retries, limits on
 * time and size, character counts, the client address and the log. One set of certificates, made
 * before the first test, serves both sides: server() presents one of them and provider() passes on
 * the authority's file to check it with. downloadOnce() and loadRemotely() make the asynchronous
 * calls blocking by running the event loop until the callback comes. Tests judge by the result,
 * the captured log, the server's counters and the stored channel order. Slots run in declared
 * order, and the one that leaves a download running must stay last.
 */
#include "epg/epg_provider.h"
#include "epg_test_support.h"
#include "test_data.h"
#include "test_certificates.h"
#include "test_guide_server.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <malloc.h>

using namespace std::chrono_literals;
using Response = TestGuideServer::Response;
using Delivery = TestGuideServer::Delivery;
// Lets the data tables below carry these types as columns and QFETCH read them back.
Q_DECLARE_METATYPE(Response)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
// Holds one two-byte character, so its size in bytes is one more than its length as a QString; a
// test that mixes up the two counts fails.
const QByteArray guideBody = "<?xml version=\"1.0\"?><tv><channel id=\"1\"><display-name>\xC3\x84rger TV</display-name>"
                             "<url>http://127.0.0.1/1</url><icon/></channel></tv>";
// A piece of a regular expression, not a time: it takes three digits after the point, or six, and
// is joined to the text that comes before it in a log line.
const QString timeStamp = QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?");

// The pattern has to cover the whole text, so extra words before or after it in a log line count
// as a mismatch. Callers escape brackets and full stops themselves.
bool matches(const QString &pattern, const QString &text)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

// The transfer runs on a thread of its own; its result must arrive on the
// main thread, where the provider and the stored settings live.
DownloadedGuide downloadOnce(EpgProvider &provider)
{
    // The callback writes to these locals by reference, so this function must not return before
    // the callback has run. That is why a time-out below ends the program instead of failing the
    // test: a late callback would write to a dead stack frame.
    std::optional<DownloadedGuide> result;
    QThread *completedOn = nullptr;
    provider.download([&result, &completedOn](DownloadedGuide downloaded) {
        completedOn = QThread::currentThread();
        result = std::move(downloaded);
    });
    // qWaitFor runs the event loop while it waits; a plain sleep here would keep a result queued
    // for this thread from ever arriving.
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, 20000))
        qFatal("download did not complete");
    if (completedOn != QCoreApplication::instance()->thread())
        qFatal("download completed off the main thread");
    return *result;
}

LoadedGuide loadRemotely(EpgProvider &provider)
{
    // As in downloadOnce(), the callback refers to this local, so a time-out must not return. The
    // wait is longer because one load can take several tries with pauses between them.
    std::optional<LoadedGuide> result;
    provider.loadRemote([&result](LoadedGuide guide) { result = std::move(guide); });
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, 30000))
        qFatal("loadRemote did not complete");
    return *result;
}

// What the process's allocations reserve in blocks of their own (large
// ones): a reservation shows here before a byte of it is used.
qint64 largeBlockBytes()
{
    return qint64(mallinfo2().hblkhd);
}

int closedPort()
{
    // Listening without a port number makes the system choose a free one. Once the probe is gone
    // nobody listens there, so a connection to it is refused at once.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort(); // closed again when probe goes
}
} // namespace

class TestGuideDownload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void loadsGuide();
    void retriesUnreachableServer();
    void retriesAfterEmptyBody();
    void failedTransfersAreFailedTries_data();
    void failedTransfersAreFailedTries();
    void reportsSizeInCharacters();
    void readsLargeBody();
    void announcedSizeIsNotReservedUpFront();
    void takesFirstClientAddress();
    void keepsAddressOfLastDownloadReadToEnd_data();
    void keepsAddressOfLastDownloadReadToEnd();
    void doesNotRetryErrorPage();
    void startUpLoaderKeepsItsProvider();
    void downloadRunningAtExit(); // last: it leaves its download running

private:
    // The caller owns the server, which has to live as long as requests are expected. When the
    // requests outnumber the responses, the last response repeats, so a script of one entry
    // answers every try alike.
    std::unique_ptr<TestGuideServer> server(const QString &certificate, QList<Response> responses)
    {
        auto created = std::make_unique<TestGuideServer>(m_certificates.certificate(certificate),
                                                         m_certificates.key(certificate));
        if (!created->ready())
            qFatal("test guide server did not start");
        created->script(std::move(responses));
        return created;
    }
    // The default timings pair a generous time-out of 20 s with a pause of 20 ms, so that a loaded
    // machine does not fail a good transfer and retries cost little time. The store is passed by
    // reference and must outlive the provider.
    EpgProvider provider(PreferenceStore &store, const QUrl &url, GuideTimings timings = {20000ms, 20ms})
    {
        return EpgProvider(store, GuideEndpoint{url, m_certificates.caFile()}, timings);
    }

    TestCertificates m_certificates;
    std::unique_ptr<TestGuideServer> m_serverAtExit;
};

void TestGuideDownload::initTestCase()
{
    QVERIFY2(m_certificates.create(), qPrintable(m_certificates.error()));
}

void TestGuideDownload::loadsGuide()
{
    TestData data;
    auto guideServer = server("localhost", {{200, guideBody, {{"X-KV-Client-Address", "127.0.0.5"}}}});
    EpgProvider guide = provider(data.store(), guideServer->url());
    LogCapture log;

    const LoadedGuide loaded = loadRemotely(guide);

    const Channels &channels = loaded.channels;
    QCOMPARE(channels.size(), 1);
    QCOMPARE(channels.first()->name, QStringLiteral("Ärger TV"));
    QCOMPARE(loaded.clientAddress, QStringLiteral("127.0.0.5"));
    QCOMPARE(storedOrder(data.store()), QStringLiteral("[1]"));
    QCOMPARE(log.records.size(), 2);
    QVERIFY2(matches("EPG-download started " + timeStamp, log.records.at(0)), qPrintable(log.records.at(0)));
    // The log counts characters, not bytes, so the expected number comes from the decoded text. In
    // the pattern the time stamp follows the closing bracket without a space.
    const qsizetype size = QString::fromUtf8(guideBody).size();
    QVERIFY2(matches(QStringLiteral("EPG-download finished \\(Size: %1\\)").arg(size) + timeStamp, log.records.at(1)),
             qPrintable(log.records.at(1)));
    QVERIFY(log.debugLines.isEmpty());
}

void TestGuideDownload::retriesUnreachableServer()
{
    // No timings are passed here, so this provider runs with its default ones, unlike those made
    // by provider().
    TestData data;
    EpgProvider guide(data.store(), GuideEndpoint{QUrl(QStringLiteral("https://localhost:%1/iptv/epg").arg(closedPort())),
                                    m_certificates.caFile()});
    LogCapture log;
    QElapsedTimer elapsed;
    elapsed.start();

    QVERIFY(loadRemotely(guide).channels.isEmpty());

    // A refused connection fails at once, so the time measured here is made up of the pauses that
    // go with the tries.
    QVERIFY(elapsed.elapsed() >= 3000);
    // The full log in order, records marked "record: " and debug lines bare: three lines for each
    // of the three tries, then three for the failed load, 12 in all. The order across both kinds
    // matters, so log.all is compared and not the separate lists.
    QStringList expected;
    for (int left : {2, 1, 0})
        expected << "record: EPG-download started " + timeStamp << ".*refused.*"
                 << QStringLiteral("record: \\[epg-receiver\\] EPG-Data fetch failed\\. %1 tries left\\.").arg(left);
    expected << "record: \\[epg-receiver\\] Failed loading EPG-Data" << ".*empty.*" << "Returning empty list\\.";
    QCOMPARE(log.all.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY2(matches(expected.at(i), log.all.at(i)), qPrintable(log.all.at(i)));
    QCOMPARE(storedOrder(data.store()), QStringLiteral("<absent>"));
}

void TestGuideDownload::retriesAfterEmptyBody()
{
    TestData data;
    auto guideServer = server("localhost", {{200, {}, {}}, {200, guideBody, {}}, {200, guideBody, {}}});
    EpgProvider guide = provider(data.store(), guideServer->url());
    LogCapture log;

    QCOMPARE(loadRemotely(guide).channels.size(), 1);

    // The third response is there to answer a request too many: the load must stop at the first
    // body that is not empty, after two requests.
    QCOMPARE(guideServer->requests(), 2);
    QCOMPARE(log.records.filter("fetch failed"), QStringList{"[epg-receiver] EPG-Data fetch failed. 2 tries left."});
    // The empty download was read to its end and is logged as finished with size 0, yet it still
    // uses up a try.
    QCOMPARE(log.records.filter("EPG-download finished (Size: 0)").size(), 1);
}

void TestGuideDownload::failedTransfersAreFailedTries_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<Response>("response");
    QTest::addColumn<QString>("failure"); // the debug line of each try

    const QByteArray endless; // the server makes it up as it goes
    // The byte E4 opens a three-byte sequence in UTF-8, but a plain "s" follows it, so decoding
    // fails.
    QTest::newRow("Latin-1 body") << "localhost" << Response{200, "<tv><channel>K\xE4se</channel></tv>", {}}
                                  << ".*not valid UTF-8";
    QTest::newRow("certificate for another host") << "wronghost" << Response{200, guideBody, {}} << ".*host name.*";
    QTest::newRow("certificate nobody signed") << "selfsigned" << Response{200, guideBody, {}} << ".*self.signed.*";
    QTest::newRow("expired certificate") << "expired" << Response{200, guideBody, {}} << ".*expired.*";
    QTest::newRow("server says nothing") << "localhost" << Response{200, guideBody, {}, Delivery::Silent}
                                         << ".*failed: nothing received within the time-out";
    QTest::newRow("body dripping in") << "localhost" << Response{200, guideBody, {}, Delivery::Drip}
                                      << ".*did not finish within 2\\.5 s";
    // 6 shifted left by 30 is 6442450944, which needs 64 bits; the cast comes before the shift
    // because an int would overflow. The announcement alone must end the try.
    QTest::newRow("huge body announced") << "localhost" << Response{200, endless, {}, Delivery::Endless, qint64(6) << 30}
                                         << ".*announces 6442450944 bytes, more than the limit of 1048576 bytes";
    // Nothing is announced here, so only counting the bytes as they arrive can end the try.
    QTest::newRow("huge body sent") << "localhost" << Response{200, endless, {}, Delivery::Endless}
                                    << ".*grew beyond the limit of 1048576 bytes";
    QTest::newRow("connection reset mid-body") << "localhost" << Response{200, guideBody, {}, Delivery::ResetMidBody}
                                               << ".*(reset|closed).*";
}

// Each ends as a failed try after a debug line, three times, then in the
// empty list: never a hang, never a body held beyond the size limit.
void TestGuideDownload::failedTransfersAreFailedTries()
{
    QFETCH(QString, certificate);
    QFETCH(Response, response);
    QFETCH(QString, failure);
    TestData data;
    auto guideServer = server(certificate, {response});
    // In order: 1 s without data, 20 ms between tries, 2.5 s for a whole transfer, and 1 MiB (1
    // shifted left by 20, 1048576 bytes) for the body. The table's expected messages quote the
    // last two, so change them together.
    GuideTimings timings{1000ms, 20ms, 2500ms, qint64(1) << 20};
    // However late a loaded machine sends the next drop, only the deadline
    // may end a dripping body: its inactivity time-out lies beyond it.
    if (response.delivery == Delivery::Drip)
        timings.transferTimeout = 60s;
    EpgProvider guide = provider(data.store(), guideServer->url(), timings);
    LogCapture log;

    const LoadedGuide loaded = loadRemotely(guide);
    QVERIFY(loaded.channels.isEmpty());

    // Connections are counted, not requests: with a bad certificate the client gives up during the
    // handshake, before it sends a request.
    QCOMPARE(guideServer->connections(), 3);
    QCOMPARE(log.records.filter("fetch failed").size(), 3);
    QCOMPARE(log.records.filter("finished").size(), 0);
    QCOMPARE(log.debugLines.size(), 3 + 2); // one per try, then the load failure
    for (int attempt = 0; attempt < 3; ++attempt)
        QVERIFY2(matches(failure, log.debugLines.at(attempt)), qPrintable(log.debugLines.at(attempt)));
    QCOMPARE(log.debugLines.last(), QStringLiteral("Returning empty list."));
    QCOMPARE(loaded.clientAddress, std::nullopt); // no download was read to its end
    QCOMPARE(storedOrder(data.store()), QStringLiteral("<absent>"));
    // Shows that the client broke off an endless body, and not that the server ran into its own
    // cap.
    QVERIFY(guideServer->bodyBytesSent() < TestGuideServer::endlessCap);
}

void TestGuideDownload::reportsSizeInCharacters()
{
    TestData data;
    auto guideServer = server("localhost", {{200, "K\xC3\xA4se M\xC3\xB6hre", {}}});
    EpgProvider guide = provider(data.store(), guideServer->url());
    LogCapture log;

    const GuideText text = downloadOnce(guide).text;

    // Twelve bytes but ten characters, since two of the letters take two bytes each. The body is
    // no guide, which does not matter as downloadOnce() does not parse it.
    QCOMPARE(text.utf8().size(), 12);
    QCOMPARE(log.records.size(), 2);
    QVERIFY2(matches("EPG-download finished \\(Size: 10\\)" + timeStamp, log.records.at(1)),
             qPrintable(log.records.at(1)));
}

void TestGuideDownload::readsLargeBody()
{
    // Several megabytes arrive in many pieces; multi-byte characters cross
    // their borders.
    QByteArray body = "<tv>";
    // The literal is split before "e aus" because a hex escape takes in every hex digit that
    // follows, and "e" is one. Characters of two, three and four bytes are mixed so that a piece
    // can end at different points inside one.
    for (int i = 0; i < 40000; ++i)
        body += "<x>\xC3\xA4\xE2\x82\xAC\xF0\x9F\x93\xBA \xC3\xB6\xC3\xBC\xC3\x9F Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln</x>";
    body += "</tv>";
    TestData data;
    auto guideServer = server("localhost", {{200, body, {}}});
    EpgProvider guide = provider(data.store(), guideServer->url());

    const GuideText text = downloadOnce(guide).text;

    QCOMPARE(text.utf8(), body);
    // The length counts UTF-16 units as QString does, so the four-byte character counts as two.
    QCOMPARE(text.length(), QString::fromUtf8(body).size());
}

// A server that announces a body near the size limit and sends it a byte at
// a time costs what arrived, not what it announced.
void TestGuideDownload::announcedSizeIsNotReservedUpFront()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer's allocator does not report through mallinfo2");
#endif
    TestData data;
    auto guideServer = server("localhost", {{200, guideBody, {}, Delivery::Drip, qint64(500) << 20}});
    // The limit of 512 MiB lies above the announced 500 MiB, so the transfer is not refused for
    // its size and really starts to take in the body.
    GuideTimings timings{20000ms, 20ms, 60000ms, qint64(512) << 20};
    EpgProvider guide = provider(data.store(), guideServer->url(), timings);
    const qint64 before = largeBlockBytes();
    bool done = false;
    guide.download([&done](DownloadedGuide) { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(guideServer->bodyBytesSent() >= 5, 10000); // the body has begun
    // Reserving the announced size would show as about 500 MiB; the bound of 64 MiB leaves room
    // for unrelated large blocks.
    const qint64 grown = largeBlockBytes() - before;
    QVERIFY2(grown < qint64(64) << 20, qPrintable(QStringLiteral("%1 MiB more reserved").arg(grown >> 20)));
    guideServer->close();
    guideServer.reset(); // ends the transfer
    // The callback refers to the local flag, so the test waits for it before it returns.
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
}

void TestGuideDownload::takesFirstClientAddress()
{
    // The first response repeats the header with two values, of which the first counts. The second
    // has neither header nor body and shows that the same provider does not carry the earlier
    // address over.
    auto guideServer = server("localhost", {{200, "x", {{"x-kv-client-address", "127.0.0.7"},
                                                          {"x-kv-client-address", "127.0.0.8"}}},
                                            {200, "", {}}});
    TestData data;
    EpgProvider guide = provider(data.store(), guideServer->url());

    const DownloadedGuide withHeader = downloadOnce(guide);
    QVERIFY(withHeader.readToEnd);
    QCOMPARE(withHeader.clientAddress, QStringLiteral("127.0.0.7"));
    const DownloadedGuide withoutHeader = downloadOnce(guide);
    QVERIFY(withoutHeader.text.isEmpty());
    QVERIFY(withoutHeader.readToEnd);
    QCOMPARE(withoutHeader.clientAddress, std::nullopt);
}

void TestGuideDownload::keepsAddressOfLastDownloadReadToEnd_data()
{
    QTest::addColumn<QList<Response>>("responses"); // the last one repeats
    QTest::addColumn<std::optional<QString>>("address");

    // The empty body forces another try but is read to its end, so its address stands until a
    // later download read to its end replaces it, if only with none.
    const Response emptyWithAddress{200, {}, {{"x-kv-client-address", "127.0.0.9"}}};
    QTest::newRow("the download that brought the guide")
        << QList<Response>{emptyWithAddress, {200, guideBody, {{"x-kv-client-address", "127.0.0.10"}}}}
        << std::optional<QString>(QStringLiteral("127.0.0.10"));
    QTest::newRow("a later download read to its end without the header")
        << QList<Response>{emptyWithAddress, {200, guideBody, {}}} << std::optional<QString>();
    QTest::newRow("later downloads not read to their end")
        << QList<Response>{emptyWithAddress, {200, guideBody, {}, Delivery::ResetMidBody}}
        << std::optional<QString>(QStringLiteral("127.0.0.9"));
}

void TestGuideDownload::keepsAddressOfLastDownloadReadToEnd()
{
    QFETCH(QList<Response>, responses);
    QFETCH(std::optional<QString>, address);
    TestData data;
    auto guideServer = server("localhost", responses);
    EpgProvider guide = provider(data.store(), guideServer->url());

    QCOMPARE(loadRemotely(guide).clientAddress, address);
}

void TestGuideDownload::doesNotRetryErrorPage()
{
    TestData data;
    // An order stored beforehand shows that the failed load leaves it as it was, which an absent
    // value could not.
    data.store().setString("channel_order", "[2,1]");
    auto guideServer = server("localhost", {{500,
                                             "<html><head><title>500 Internal Server Error</title></head><body>"
                                             "<center><h1>500 Internal Server Error</h1></center><hr>"
                                             "<center>nginx</center></body></html>",
                                             {}}});
    EpgProvider guide = provider(data.store(), guideServer->url());
    LogCapture log;

    QVERIFY(loadRemotely(guide).channels.isEmpty());

    // Unlike an empty body, an error page ends the tries: one request, no "fetch failed" record,
    // and then the load itself fails.
    QCOMPARE(guideServer->requests(), 1);
    QCOMPARE(log.records.filter("fetch failed").size(), 0);
    QVERIFY(log.records.contains("[epg-receiver] Failed loading EPG-Data"));
    QCOMPARE(log.debugLines.last(), QStringLiteral("Returning empty list."));
    QCOMPARE(storedOrder(data.store()), QStringLiteral("[2,1]"));
}

// The start-up hands the loader a store and keeps nothing else.
void TestGuideDownload::startUpLoaderKeepsItsProvider()
{
    TestData data;
    auto guideServer = server("localhost", {{200, guideBody, {{"x-kv-client-address", "127.0.0.4"}}}});
    const EpgProvider::Loader load =
        EpgProvider::remoteLoader(GuideEndpoint{guideServer->url(), m_certificates.caFile()}, {20000ms, 20ms});
    std::optional<LoadedGuide> loaded;

    load(data.store(), [&loaded](LoadedGuide guide) { loaded = std::move(guide); });

    QVERIFY(QTest::qWaitFor([&loaded] { return loaded.has_value(); }, 30000));
    QCOMPARE(loaded->channels.size(), 1);
    QCOMPARE(loaded->clientAddress, QStringLiteral("127.0.0.4"));
    QCOMPARE(storedOrder(data.store()), QStringLiteral("[1]"));
    // While it works, the loader's provider is a child of the application object. The check is
    // repeated because the provider may go only after the callback has returned.
    QTRY_VERIFY(QCoreApplication::instance()->findChildren<EpgProvider *>().isEmpty());
}

// A download still taking in its body when the program ends goes with its
// thread: no crash at exit, nothing leaked (the sanitizer build checks), and
// no result delivered into a program that is going away.
void TestGuideDownload::downloadRunningAtExit()
{
    // Held by the test object and not by this function, so that the server goes on sending after
    // the test has returned. At a byte at a time, 4096 bytes take far longer than the short wait
    // below.
    m_serverAtExit = server("localhost", {{200, QByteArray(4096, 'x'), {}, Delivery::Drip}});
    TestData data;
    EpgProvider guide = provider(data.store(), m_serverAtExit->url(), {60000ms, 20ms});
    // Shared and captured by value, unlike the flags in other tests: this function returns with
    // the download still running, and a reference to a local would dangle.
    auto completed = std::make_shared<bool>(false);
    guide.download([completed](DownloadedGuide) { *completed = true; });
    // Waits until the request has reached the server, so that the pause after it falls within the
    // body and not within the handshake.
    QTRY_COMPARE(m_serverAtExit->requests(), 1);
    QTest::qWait(TestGuideServer::dripInterval * 3); // a few bytes in
    QVERIFY(!*completed);
}

QTEST_GUILESS_MAIN(TestGuideDownload)
#include "tst_guide_download.moc"
