// The transport stream index against packets built here and against
// streams made by ffmpeg.

#include "live/ts_stream_index.h"
#include "test_streams.h"
#include "ts_packets.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace TsPackets;
using Kind = TsStreamIndex::PacketKind;

namespace {
// Failure messages and expected strings use these short names. The switch has no default, so a
// compiler that checks enum switches can point out a kind added later; until it gets a case, it
// reads as "-", just like Other.
QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::Pat: return QStringLiteral("PAT");
    case Kind::Pmt: return QStringLiteral("PMT");
    case Kind::RandomAccess: return QStringLiteral("KEY");
    case Kind::Other: break;
    }
    return QStringLiteral("-");
}

// Feeds the bytes in chunks of `chunk` and names each packet's kind.
QString kindsOf(TsStreamIndex &index, const QByteArray &stream, qsizetype chunk)
{
    QStringList kinds;
    // The last chunk is cut to what remains. A chunk of 0 would never advance, so it must be
    // positive unless the stream is empty.
    for (qsizetype at = 0; at < stream.size(); at += chunk)
        index.feed(QByteArrayView(stream).sliced(at, std::min(chunk, stream.size() - at)),
                   [&](QByteArrayView packet, Kind kind) {
                       // The extra word makes the string differ from what every row expects, so a
                       // packet of the wrong size or start fails the comparison. The size is
                       // tested first, which keeps front() off an empty view.
                       if (packet.size() != TsStreamIndex::PacketSize || packet.front() != 0x47)
                           kinds << QStringLiteral("BROKEN");
                       kinds << kindName(kind);
                   });
    return kinds.join(u' ');
}
} // namespace

class TestTsStreamIndex : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a test with its rows by the _data suffix, so both names must change together.
    void packets_data();
    void packets();
    void streamsMadeByFfmpeg_data();
    void streamsMadeByFfmpeg();
};

void TestTsStreamIndex::packets_data()
{
    // QFETCH looks columns up by name and type, and each row must stream its values in this order
    // with these types, hence 0ll and the qint64 casts.
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<int>("videoType");
    QTest::addColumn<qint64>("dropped");

    const QByteArray tables = pat() + pmt(0x1b);
    // H.264 header bytes: 0x09 delimiter, 0x67 SPS, 0x65 IDR slice, 0x41 other slice.
    QTest::newRow("H.264 indicator") << tables + picture({0x09, 0x41}, true) << "PAT PMT KEY" << 0x1b << 0ll;
    // The kind must come from the header bytes here: the low five bits give the type, so 0x67 is 7
    // and 0x65 is 5, while 0x41 is 1.
    QTest::newRow("H.264 SPS, no indicator") << tables + picture({0x09, 0x67, 0x68, 0x65}) << "PAT PMT KEY" << 0x1b << 0ll;
    QTest::newRow("H.264 IDR alone") << tables + picture({0x65}) << "PAT PMT KEY" << 0x1b << 0ll;
    QTest::newRow("H.264 other slice") << tables + picture({0x09, 0x41}) << "PAT PMT -" << 0x1b << 0ll;
    QTest::newRow("indicator cleared") << tables + picture({0x41}, false) << "PAT PMT -" << 0x1b << 0ll;
    QTest::newRow("key picture's later packet") << tables + continuation() << "PAT PMT -" << 0x1b << 0ll;
    // HEVC header bytes: 0x40 VPS (32), 0x2a CRA (21), 0x26 IDR (19), 0x02 trailing (1).
    QTest::newRow("HEVC VPS") << pat() + pmt(0x24) + picture({0x46, 0x40}) << "PAT PMT KEY" << 0x24 << 0ll;
    // HEVC keeps its type in the six bits above the lowest one: 0x2a >> 1 is 21.
    QTest::newRow("HEVC CRA") << pat() + pmt(0x24) + picture({0x2a}) << "PAT PMT KEY" << 0x24 << 0ll;
    QTest::newRow("HEVC IDR") << pat() + pmt(0x24) + picture({0x26}) << "PAT PMT KEY" << 0x24 << 0ll;
    QTest::newRow("HEVC trailing") << pat() + pmt(0x24) + picture({0x02}) << "PAT PMT -" << 0x24 << 0ll;
    QTest::newRow("MPEG-2 sequence") << pat() + pmt(0x02) + picture({0xb3}) << "PAT PMT KEY" << 0x02 << 0ll;
    QTest::newRow("MPEG-2 picture") << pat() + pmt(0x02) + picture({0x00}) << "PAT PMT -" << 0x02 << 0ll;
    QTest::newRow("audio with indicator") << tables + picture({0x65}, true, AudioPid) << "PAT PMT -" << 0x1b << 0ll;
    // Until a PMT has named the video PID, even a marked key picture counts as Other. It is still
    // handed on, so the dropped count stays 0.
    QTest::newRow("video before the tables") << picture({0x65}, true) + tables + picture({0x65}, true)
                                             << "- PAT PMT KEY" << 0x1b << 0ll;
    QTest::newRow("programme without video") << pat() + pmt(0) + picture({0x65}, true) << "PAT PMT -" << 0 << 0ll;

    // Garbage with sync bytes in it: before the first packet, where a
    // sloppy head-end's stream may start, and where the rhythm breaks.
    const QByteArray garbage = QByteArray::fromHex("4700474711") + QByteArray(30, char(0x47)) + "noise";
    // One key picture over four packets yields a single KEY. These packets end the stream, so none
    // may be lost or held back while the rhythm is found again.
    const QByteArray picturePackets = picture({0x65}) + continuation() + continuation() + continuation();
    QTest::newRow("garbage before the first packet")
        << garbage + tables + picturePackets << "PAT PMT KEY - - -" << 0x1b << qint64(garbage.size());
    // The "x" puts a wrong byte exactly where the next packet should start; garbage itself begins
    // with 0x47. Dropped is 1 + 40 = 41 bytes.
    QTest::newRow("garbage between packets") << tables + continuation() + "x" + garbage + picturePackets
                                             << "PAT PMT - KEY - - -" << 0x1b << qint64(1 + garbage.size());
}

// Whatever the chunk size, the same packets are found, whole.
void TestTsStreamIndex::packets()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, kinds);
    QFETCH(int, videoType);
    QFETCH(qint64, dropped);
    // With 1 and 7 packets are split across calls, 188 falls out of step after the 40 garbage
    // bytes, and 500 holds two packets and part of a third.
    for (qsizetype chunk : {qsizetype(1), qsizetype(7), qsizetype(188), qsizetype(500), stream.size()}) {
        // Tables and the dropped count carry over between feeds, so each chunk size needs a fresh
        // index.
        TsStreamIndex index;
        QCOMPARE(kindsOf(index, stream, chunk), kinds);
        QCOMPARE(int(index.videoStreamType()), videoType);
        // Type 0 stands for a programme without video, whose PID is then -1.
        QCOMPARE(index.videoPid(), videoType ? VideoPid : -1);
        QCOMPARE(index.pmtPid(), PmtPid);
        QCOMPARE(index.droppedBytes(), dropped);
        QCOMPARE(index.latestPat(), pat());
    }
}

void TestTsStreamIndex::streamsMadeByFfmpeg_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("videoType");
    QTest::newRow("H.264") << "libx264" << 0x1b;
    QTest::newRow("HEVC") << "libx265" << 0x24;
}

// Six seconds with a key frame every two: three random-access points, in
// a stream that starts with the tables.
void TestTsStreamIndex::streamsMadeByFfmpeg()
{
    QFETCH(QString, codec);
    QFETCH(int, videoType);
    QTemporaryDir dir;
    const QString path = dir.filePath("channel.ts");
    QVERIFY(TestStreams::makeChannel(path, "green", 6, 50, codec));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray stream = file.readAll();

    TsStreamIndex index;
    int keys = 0, pats = 0, packets = 0;
    QStringList firstKinds;
    index.feed(stream, [&](QByteArrayView, Kind kind) {
        ++packets;
        keys += kind == Kind::RandomAccess;
        pats += kind == Kind::Pat;
        // Other packets are skipped, so whatever lies between the tables and the first key frame
        // doesn't matter.
        if (kind != Kind::Other && firstKinds.size() < 3)
            firstKinds << kindName(kind);
    });
    QCOMPARE(keys, 3);
    // How often the tables repeat is up to the muxer, so only repetition is checked.
    QVERIFY(pats > 1);
    QCOMPARE(packets, stream.size() / 188);
    QCOMPARE(firstKinds.join(u' '), QStringLiteral("PAT PMT KEY"));
    QCOMPARE(int(index.videoStreamType()), videoType);
    QCOMPARE(index.droppedBytes(), 0);
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestTsStreamIndex)
#include "tst_ts_stream_index.moc"
