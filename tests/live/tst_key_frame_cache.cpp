// The key-frame cache and its readers, fed packets built here.

#include "live/key_frame_cache.h"
#include "ts_packets.h"

#include <QTest>

#include <malloc.h>

#include <atomic>
#include <thread>

using namespace TsPackets;

namespace {
// A video packet in the middle of a picture, told apart by its fill byte.
QByteArray body(int n)
{
    return packet(VideoPid, false, QByteArray(184, char(n)));
}

QByteArray keyFrame()
{
    return picture({0x09, 0x67, 0x68, 0x65}, true);
}

void feed(KeyFrameCache &cache, const QByteArray &stream, qsizetype chunk)
{
    for (qsizetype at = 0; at < stream.size(); at += chunk)
        cache.append(QByteArrayView(stream).sliced(at, std::min(chunk, stream.size() - at)));
}

// What the reader has now, without waiting.
QByteArray drain(KeyFrameReader &reader)
{
    QByteArray out;
    while (const qsizetype n = reader.available()) {
        QByteArray part(n, Qt::Uninitialized);
        part.resize(reader.read(part.data(), n));
        out += part;
    }
    return out;
}
} // namespace

class TestKeyFrameCache : public QObject {
    Q_OBJECT

private slots:
    void readerStartsAtLatestKeyFrame_data();
    void readerStartsAtLatestKeyFrame();
    void capIsNeverExceeded_data();
    void capIsNeverExceeded();
    void memoryIsWhatIsHeld_data();
    void memoryIsWhatIsHeld();
    void stalledReaderSkipsToNextKeyFrame();
    void skipKeepsWholePackets_data();
    void skipKeepsWholePackets();
    void keyFrameOverTheCapIsNotTaken();
    void brokenConnectionContinuesAtNextKeyFrame();
    void waitingReadReturns_data();
    void waitingReadReturns();
};

void TestKeyFrameCache::readerStartsAtLatestKeyFrame_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("served"); // empty: not servable
    const QByteArray tables = pat() + pmt(0x1b);
    QTest::newRow("one key frame") << tables + body(1) + keyFrame() + body(2) + body(3)
                                   << tables + keyFrame() + body(2) + body(3);
    QTest::newRow("a newer key frame") << tables + keyFrame() + body(1) + keyFrame() + body(2)
                                       << tables + keyFrame() + body(2);
    QTest::newRow("tables repeated") << tables + keyFrame() + body(1) + tables + body(2)
                                     << tables + keyFrame() + body(1) + tables + body(2);
    QTest::newRow("no key frame yet") << tables + body(1) + body(2) << QByteArray();
    QTest::newRow("no tables") << keyFrame() + body(1) << QByteArray();
    QTest::newRow("garbage around") << "junk" + tables + body(0) + "x" + keyFrame() + body(1) + body(2) + body(3)
                                    << tables + keyFrame() + body(1) + body(2) + body(3);
}

// A reader gets the tables, the bytes from the latest key frame on, and then
// what arrives live, in any chunking.
void TestKeyFrameCache::readerStartsAtLatestKeyFrame()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, served);
    for (qsizetype chunk : {qsizetype(1), qsizetype(188), qsizetype(1000)}) {
        KeyFrameCache cache;
        feed(cache, stream, chunk);
        QCOMPARE(cache.servable(), !served.isEmpty());
        const auto reader = cache.openReader();
        QCOMPARE(bool(reader), !served.isEmpty());
        if (!reader)
            continue;
        QCOMPARE(drain(*reader), served);
        QCOMPARE(cache.bytesHeld(), served.size());
        feed(cache, body(7) + body(8), chunk);
        QCOMPARE(drain(*reader), body(7) + body(8));
    }
}

void TestKeyFrameCache::capIsNeverExceeded_data()
{
    QTest::addColumn<qsizetype>("chunk");
    QTest::addColumn<qsizetype>("cap");
    QTest::newRow("packets, cap of 20 packets") << qsizetype(188) << qsizetype(20 * 188);
    QTest::newRow("odd chunks, cap between packets") << qsizetype(333) << qsizetype(20 * 188 + 100);
    QTest::newRow("chunks bigger than the cap") << qsizetype(40 * 188) << qsizetype(20 * 188);
}

// A GOP longer than the cap: the cache holds at most the cap, serves nothing
// until the next key frame, then serves again.
void TestKeyFrameCache::capIsNeverExceeded()
{
    QFETCH(qsizetype, chunk);
    QFETCH(qsizetype, cap);
    KeyFrameCache cache(cap);
    QByteArray stream = pat() + pmt(0x1b) + keyFrame();
    for (int i = 0; i < 60; ++i)
        stream += body(i);
    qsizetype most = 0;
    for (qsizetype at = 0; at < stream.size(); at += chunk) {
        cache.append(QByteArrayView(stream).sliced(at, std::min(chunk, stream.size() - at)));
        most = std::max(most, cache.bytesHeld());
    }
    QVERIFY2(most <= cap, qPrintable(QStringLiteral("%1 > %2").arg(most).arg(cap)));
    QVERIFY(!cache.servable());
    QVERIFY(!cache.openReader());
    QCOMPARE(cache.overflows(), 1);

    cache.append(keyFrame() + body(1));
    QVERIFY(cache.servable());
    QVERIFY(cache.bytesHeld() <= cap);
    QVERIFY(cache.openReader());
}

void TestKeyFrameCache::memoryIsWhatIsHeld_data()
{
    QTest::addColumn<qsizetype>("batch");
    // A head-end whose every TCP segment carries one packet, or seven (an
    // Ethernet frame's worth).
    QTest::newRow("a packet at a time") << qsizetype(188);
    QTest::newRow("seven packets at a time") << qsizetype(7 * 188);
}

// What the cache allocates for its bytes stays close to the bytes it holds,
// however small the batches they arrive in: the cap is what it costs.
void TestKeyFrameCache::memoryIsWhatIsHeld()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer's allocator does not report through mallinfo2");
#endif
    QFETCH(qsizetype, batch);
    const QByteArray stream = [] {
        QByteArray bytes = pat() + pmt(0x1b) + keyFrame();
        while (bytes.size() < 7 * 1024 * 1024)
            bytes += body(1);
        return bytes;
    }();
    const size_t before = mallinfo2().uordblks;
    {
        KeyFrameCache cache; // the default cap of 8 MiB
        feed(cache, stream, batch);
        QVERIFY(cache.servable());
        QCOMPARE(cache.bytesHeld(), stream.size());
        const double allocated = double(mallinfo2().uordblks - before);
        QVERIFY2(allocated < 1.05 * double(cache.bytesHeld()),
                 qPrintable(QStringLiteral("%1 bytes allocated for %2 held").arg(allocated).arg(cache.bytesHeld())));
    }
}

// A reader whose player stopped reading holds at most the cap, then
// continues at the next key frame with the tables in front.
void TestKeyFrameCache::stalledReaderSkipsToNextKeyFrame()
{
    const qsizetype cap = 20 * 188;
    KeyFrameCache cache(cap);
    cache.append(pat() + pmt(0x1b) + keyFrame());
    const auto reader = cache.openReader();
    QVERIFY(reader);
    for (int i = 0; i < 30; ++i) {
        cache.append(body(i));
        QVERIFY(reader->available() <= cap);
    }
    QCOMPARE(reader->skips(), 1);
    cache.append(body(1) + keyFrame() + body(2));
    QCOMPARE(drain(*reader), pat() + pmt(0x1b) + keyFrame() + body(2));
}

void TestKeyFrameCache::skipKeepsWholePackets_data()
{
    QTest::addColumn<qsizetype>("readFirst"); // bytes the player reads before it stalls
    QTest::addColumn<bool>("keyFrameInOverflow"); // the batch that overflows brings a key frame
    QTest::newRow("stopped inside a packet") << qsizetype(13) << false;
    QTest::newRow("stopped inside a packet, key frame in the overflow") << qsizetype(13) << true;
    QTest::newRow("stopped between packets") << qsizetype(188) << false;
}

// The player's input stays whole packets across a skip: a packet it has
// begun is finished first; and a skip continues at the first key frame
// that fits, the one in the batch that caused it included.
void TestKeyFrameCache::skipKeepsWholePackets()
{
    QFETCH(qsizetype, readFirst);
    QFETCH(bool, keyFrameInOverflow);
    const qsizetype cap = 8 * 188;
    const QByteArray tables = pat() + pmt(0x1b);
    KeyFrameCache cache(cap);
    cache.append(tables + keyFrame());
    const auto reader = cache.openReader();
    QVERIFY(reader);
    QByteArray begun(readFirst, Qt::Uninitialized);
    QCOMPARE(reader->read(begun.data(), readFirst), readFirst);
    QByteArray overflow;
    for (int i = 0; i < 8; ++i)
        overflow += body(i);
    if (keyFrameInOverflow)
        overflow += keyFrame() + body(9);
    cache.append(overflow);
    QCOMPARE(reader->skips(), 1);
    QVERIFY(reader->available() <= cap);
    cache.append(keyFrame() + body(10));
    const QByteArray rest = tables.first(188).sliced(readFirst % 188 == 0 ? 188 : readFirst);
    const QByteArray next = keyFrameInOverflow ? tables + keyFrame() + body(9) + keyFrame() + body(10)
                                               : tables + keyFrame() + body(10);
    QCOMPARE(drain(*reader), (readFirst % 188 == 0 ? QByteArray() : rest) + next);
    QCOMPARE((readFirst + rest.size()) % 188, 0);
}

// Tables and a key frame that alone exceed the cap are not handed to a
// reader (the cache drops them too); it waits for a key frame that fits.
void TestKeyFrameCache::keyFrameOverTheCapIsNotTaken()
{
    const qsizetype cap = 6 * 188;
    const QByteArray tables = pat() + pmt(0x1b);
    KeyFrameCache cache(cap);
    cache.append(tables + keyFrame());
    const auto reader = cache.openReader();
    QVERIFY(reader);
    drain(*reader);
    cache.restart();
    QByteArray large = tables + keyFrame();
    for (int i = 0; i < 6; ++i)
        large += body(i);
    cache.append(large);
    QVERIFY(!cache.servable());
    QVERIFY2(reader->available() <= cap, qPrintable(QString::number(reader->available())));
    cache.append(tables + keyFrame() + body(7));
    QCOMPARE(drain(*reader), tables + keyFrame() + body(7));
}

// After a broken connection the next bytes are another point of the
// stream: an open reader plays out what it has and continues at the new
// connection's first key frame; the cache serves again from there.
void TestKeyFrameCache::brokenConnectionContinuesAtNextKeyFrame()
{
    KeyFrameCache cache;
    cache.append(pat() + pmt(0x1b) + keyFrame() + body(1));
    const auto reader = cache.openReader();
    QVERIFY(reader);
    cache.append(pat().left(50)); // the connection breaks inside a packet
    cache.restart();
    QVERIFY(!cache.servable());
    cache.append(body(2).mid(20) + body(3) + pat() + pmt(0x1b) + body(4));
    QVERIFY(!cache.servable());
    cache.append(keyFrame() + body(5));
    QVERIFY(cache.servable());
    QCOMPARE(drain(*reader), pat() + pmt(0x1b) + keyFrame() + body(1) + pat() + pmt(0x1b) + keyFrame() + body(5));
}

void TestKeyFrameCache::waitingReadReturns_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("cancelled") << "cancel";
    QTest::newRow("cache gone") << "cache gone";
}

// A read that waits for bytes returns when the reader is cancelled (the
// player stops) or its cache goes away; later reads return at once.
void TestKeyFrameCache::waitingReadReturns()
{
    QFETCH(QString, how);
    auto cache = std::make_unique<KeyFrameCache>();
    cache->append(pat() + pmt(0x1b) + keyFrame());
    const auto reader = cache->openReader();
    QVERIFY(reader);
    drain(*reader);

    std::atomic<qint64> result{-1};
    std::thread player([&] {
        char buffer[188];
        result = reader->read(buffer, sizeof buffer);
    });
    QTRY_VERIFY(reader->isWaiting());
    if (how == "cancel")
        reader->cancel();
    else
        cache.reset();
    player.join();
    QCOMPARE(result.load(), 0);
    char buffer[188];
    QCOMPARE(reader->read(buffer, sizeof buffer), 0);
}

QTEST_GUILESS_MAIN(TestKeyFrameCache)
#include "tst_key_frame_cache.moc"
