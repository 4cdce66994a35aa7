// Switching between live MPEG-TS channels with libVLC and a loopback
// head-end: a prepared neighbour shows its own picture from its cache, an
// unprepared one still plays, a neighbour whose server is dead is passed
// over cleanly, a stream whose server goes away or falls silent comes back
// by itself, and a playing stream that freezes has its neighbours
// suspended while a still one keeps them.

#include "category_log.h"
#include "live/neighbour_preparer.h"
#include "live_channels.h"
#include "media/vlc_media_player.h"
#include "picture/video_frame_source.h"
#include "picture/yuv_video_node.h"
#include "stream_pictures.h"
#include "test_data.h"
#include "test_streams.h"
#include "widgets/controls/channel_navigation.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using StreamPictures::colourOf;

namespace {
// A port on loopback where nothing listens.
quint16 deadPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// A live prepared channel that notes in `alive` while its connection exists.
class TrackedChannel final : public PreparedChannel {
public:
    TrackedChannel(const StreamAddress &address, QStringList &alive)
        : m_channel(address), m_alive(alive), m_address(address.text())
    {
        m_alive.append(m_address);
    }
    ~TrackedChannel() override { m_alive.removeOne(m_address); }
    std::shared_ptr<KeyFrameReader> openReader() override { return m_channel.openReader(); }
    const std::shared_ptr<KeyFrameCache> &cache() const { return m_channel.cache(); }

private:
    LivePreparedChannel m_channel;
    QStringList &m_alive;
    QString m_address;
};
} // namespace

class TestLiveSwitching : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_live.start();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(TestStreams::makeChannel(m_live.filePath("green10.ts"), "green", 10, 20, "libx264", QSize(320, 180), 10));
        QVERIFY(TestStreams::makeChannel(m_live.filePath("still.ts"), "yellow", 10, 50, "libx264", QSize(320, 180), 25,
                                         true));
        CategoryLog::start("vistaro.log");
    }
    void init()
    {
        m_data = std::make_unique<TestData>();
        m_caches.clear();
        m_alive.clear();
        m_player = std::make_unique<VlcMediaPlayer>();
        QVERIFY(m_player->isReady());
        m_navigation = std::make_unique<ChannelNavigation>();
    }
    void cleanup()
    {
        m_live.server()->setRequestObserver({}); // a failed test's observer points into its frame
        m_navigation.reset();
        m_player.reset();
        if (m_port) // a test that failed with the server away
            QVERIFY(m_live.server()->listen(std::exchange(m_port, 0)));
    }

    void switchShowsTheNewChannel_data()
    {
        QTest::addColumn<int>("neighbours");
        QTest::addColumn<int>("newRequests"); // the player's own request for the new channel
        QTest::newRow("prepared: from its cache") << 1 << 0;
        QTest::newRow("not prepared: by its address") << 0 << 1;
    }

    // Up from the red channel: the first picture is blue, the new channel's
    // own; the prepared one needs no request of the player's.
    void switchShowsTheNewChannel()
    {
        QFETCH(int, neighbours);
        QFETCH(int, newRequests);
        start({m_live.server()->url("red.ts"), m_live.server()->url("blue.ts")}, neighbours);
        const auto first = firstPictureOfCurrentStream();
        QVERIFY(first);
        QCOMPARE(colourOf(*first), QStringLiteral("red"));
        if (neighbours > 0)
            QTRY_VERIFY_WITH_TIMEOUT(m_caches.value(m_live.server()->url("blue.ts")) && m_caches.value(m_live.server()->url("blue.ts"))->servable(), 10000);

        // Red becomes a neighbour and is connected then: only blue's requests count.
        int blueRequests = 0;
        m_live.server()->setRequestObserver([&](const QString &name, bool) { blueRequests += name.contains("blue") ? 1 : 0; });
        m_navigation->nextChannel();
        const auto picture = firstPictureOfCurrentStream();
        m_live.server()->setRequestObserver({});
        QVERIFY(picture);
        QCOMPARE(colourOf(*picture), QStringLiteral("blue"));
        QCOMPARE(blueRequests, newRequests);
    }

    // A prepared neighbour whose server is dead is opened by its address,
    // fails, and the next channel plays as usual.
    void deadNeighbourIsPassedOver()
    {
        const QString dead = QStringLiteral("http://127.0.0.1:%1/gone.ts").arg(deadPort());
        start({m_live.server()->url("red.ts"), dead, m_live.server()->url("blue.ts")}, 1);
        const auto first = firstPictureOfCurrentStream();
        QVERIFY(first);
        QCOMPARE(colourOf(*first), QStringLiteral("red"));
        QTRY_VERIFY_WITH_TIMEOUT(m_caches.contains(dead), 5000);

        m_navigation->nextChannel();
        QCOMPARE(m_navigation->currentNumber(), 2);
        QVERIFY(m_caches.value(dead) && !m_caches.value(dead)->servable());
        m_navigation->nextChannel();
        const auto picture = firstPictureOfCurrentStream();
        QVERIFY(picture);
        QCOMPARE(colourOf(*picture), QStringLiteral("blue"));
    }

    void streamComesBack_data()
    {
        QTest::addColumn<int>("neighbours");
        QTest::addColumn<QString>("fault");
        for (const char *fault : {"server away", "silent"}) {
            QTest::addRow("opened by its address, %s", fault) << 0 << QString::fromLatin1(fault);
            QTest::addRow("played from its prepared connection, %s", fault) << 1 << QString::fromLatin1(fault);
        }
    }

    // The server goes away and returns on the same port, or the connection
    // stays open and silent (a path that died): the picture moves again
    // without a switch. The engine keeps redrawing the frozen picture, so
    // only changed pictures count.
    void streamComesBack()
    {
        QFETCH(int, neighbours);
        QFETCH(QString, fault);
        start({m_live.server()->url("blue.ts"), m_live.server()->url("red.ts")}, neighbours);
        if (neighbours > 0) {
            QTRY_VERIFY_WITH_TIMEOUT(m_caches.value(m_live.server()->url("red.ts")) && m_caches.value(m_live.server()->url("red.ts"))->servable(), 10000);
            m_navigation->nextChannel();
        }
        QVERIFY(firstPictureOfCurrentStream());
        VideoFrameSource *frames = m_player->frameSource();
        const QString playing = neighbours > 0 ? QStringLiteral("red.ts") : QStringLiteral("blue.ts");
        int requestsAgain = 0; // for the playing stream, after the fault
        m_live.server()->setRequestObserver([&](const QString &name, bool) { requestsAgain += name == playing ? 1 : 0; });

        if (fault == "silent") {
            m_live.server()->freezeConnections();
        } else {
            m_port = m_live.server()->port();
            m_live.server()->stopServing();
            QTest::qWait(2500); // what was buffered is shown, and a few attempts find nobody
            QVERIFY(m_live.server()->listen(std::exchange(m_port, 0)));
        }
        // The break was noticed: the stream was asked for again. Then its
        // pictures move (what the engine had read ahead is shown by then).
        QTRY_VERIFY_WITH_TIMEOUT(requestsAgain > 0, 15000);
        const quint64 frozen = frames->picturesChanged();
        QTRY_VERIFY_WITH_TIMEOUT(frames->picturesChanged() > frozen + 25, 20000);
        m_live.server()->setRequestObserver({});
    }

    void playingChannelStruggles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("prepared"); // played from its prepared connection, else by its address
        QTest::addColumn<bool>("freeze");
        QTest::addColumn<QString>("rule"); // the one rule the guard judges by: stall or rate
        QTest::addColumn<QString>("why");  // in the suspension's log line; empty: none
        QTest::newRow("frozen, played by its address: the stall rule")
            << "red.ts" << false << true << "stall" << "showed no new picture for";
        QTest::newRow("frozen, played from its connection: the stall rule")
            << "red.ts" << true << true << "stall" << "showed no new picture for";
        QTest::newRow("frozen at 10 pictures a second: the rate rule")
            << "green10.ts" << false << true << "rate" << "of its 10.0 pictures a second";
        QTest::newRow("a still scene keeps them: the stall rule")
            << "still.ts" << false << false << "stall" << "";
        QTest::newRow("a still scene keeps them: the rate rule")
            << "still.ts" << false << false << "rate" << "";
    }

    // The guard on the real engine, with its neighbours prepared: a playing
    // stream whose connection freezes has them suspended by the rule judged
    // (the engine goes on drawing the frozen picture about 12 times a
    // second, which must count for nothing), and the playing channel's own
    // connection stays; a still scene (every picture the same) brings
    // new pictures all along and keeps them.
    void playingChannelStruggles()
    {
        QFETCH(QString, file);
        QFETCH(bool, prepared);
        QFETCH(bool, freeze);
        QFETCH(QString, rule);
        QFETCH(QString, why);
#if defined(__SANITIZE_ADDRESS__)
        // In the sanitizer build on two loaded cores the engine's count of
        // decoded pictures went on rising after the freeze (2415 pictures
        // delivered in one run, a minute of waiting), so the rate rule saw
        // no freeze; the normal build runs this row.
        if (freeze && rule == "rate")
            QSKIP("the engine's decoded-picture count does not stop with the freeze under the sanitizers");
#endif
        NeighbourGuard::Timing guard;
        guard.checkInterval = 50ms;
        // A still scene's stall time leaves room for a loaded machine, whose
        // test server (on this thread) may pause; its four seconds below
        // are still twice that.
        guard.stallTimeout = rule != "stall" ? 24h : freeze ? 1000ms : 2000ms;
        guard.rateWindow = 1000ms;
        // The rate judged here is none or a freeze's: the engine's statistics
        // come in steps of about 0.25 s, which a loaded machine may stretch.
        guard.minimumShare = rule == "rate" ? 0.5 : 0.0;
        const QString playing = m_live.server()->url(file);
        const QString other = m_live.server()->url("blue.ts");
        // The watchdog would open the frozen stream again: not within the test.
        start(prepared ? QStringList{other, playing} : QStringList{playing, other}, 1, guard, {{100ms}, 600s});
        if (prepared) {
            QTRY_VERIFY_WITH_TIMEOUT(m_caches.value(playing) && m_caches.value(playing)->servable(), 10000);
            m_navigation->nextChannel();
            QCOMPARE(m_navigation->currentNumber(), 2);
        }
        QVERIFY(firstPictureOfCurrentStream());
        // The engine's count of them comes with its statistics, a moment later.
        QTRY_VERIFY_WITH_TIMEOUT(m_player->picturesDecoded() > 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_alive.contains(other) && m_caches.value(other) && m_caches.value(other)->servable(),
                                 10000);
        NeighbourGuard *watcher = m_navigation->neighbourGuard();
        QVERIFY(watcher);
        CategoryLog::clear();

        if (freeze) {
            m_live.server()->freezeConnections();
            QTRY_VERIFY_WITH_TIMEOUT(watcher->suspended(), 15000);
            const QStringList lines = CategoryLog::lines().filter(QStringLiteral("not prepared for"));
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().contains(why), qPrintable(lines.first()));
            QCOMPARE(m_alive, prepared ? QStringList{playing} : QStringList{});
        } else {
            // Four seconds of the stream: twice the stall time, and more than
            // the first window (not judged) and two judged ones.
            const quint64 from = m_player->picturesDecoded();
            QTRY_VERIFY_WITH_TIMEOUT(m_player->picturesDecoded() >= from + 100, 20000);
            QVERIFY2(!watcher->suspended(), qPrintable(CategoryLog::lines().join(u'\n')));
            QVERIFY(m_alive.contains(other));
        }
    }

private:
    void start(const QStringList &addresses, int neighbours,
               std::optional<NeighbourGuard::Timing> guard = std::nullopt,
               PlaybackWatchdog::Timing watchdog = {{100ms, 200ms, 400ms}, 1000ms})
    {
        m_data->channels().replaceAll(channelsAt(addresses));
        ChannelPlayback playback;
        playback.preparedNeighbours = neighbours;
        playback.prepare = [this](const StreamAddress &address) {
            auto channel = std::make_unique<TrackedChannel>(address, m_alive);
            m_caches[address.text()] = channel->cache();
            return channel;
        };
        playback.watchdog = watchdog;
        // Without a guard of the test's, the cases count on the neighbours
        // being there: a loaded machine's slow picture must not suspend them.
        playback.neighbourGuard = guard;
        m_navigation->start(m_data->channels(), m_data->store(), *m_player, playback);
    }

    std::shared_ptr<const PlanarPicture> firstPictureOfCurrentStream()
    {
        return StreamPictures::firstPictureOfCurrentStream(*m_player->frameSource());
    }

    LiveChannels m_live;
    quint16 m_port = 0; // the server's port while a test has it stopped
    std::unique_ptr<TestData> m_data;
    QHash<QString, std::shared_ptr<KeyFrameCache>> m_caches; // of the connections made
    QStringList m_alive; // the connections that exist
    std::unique_ptr<VlcMediaPlayer> m_player;
    std::unique_ptr<ChannelNavigation> m_navigation;
};

QTEST_MAIN(TestLiveSwitching)
#include "tst_live_switching.moc"
