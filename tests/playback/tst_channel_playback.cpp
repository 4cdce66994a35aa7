// The channels kept ready around the playing one and the playing stream
// brought back, through channel navigation with a fake player and fake
// connections: which connections exist after each switch, how a channel is
// opened, and when it is opened again.

#include "category_log.h"
#include "fake_media_player.h"
#include "live/key_frame_reader.h"
#include "model/channel_list.h"
#include "picture/video_frame_source.h"
#include "store/preference_store.h"
#include "test_data.h"
#include "widgets/controls/channel_navigation.h"

#include <QSignalSpy>
#include <QTest>

#include <cstring>

using namespace std::chrono_literals;

namespace {
// Connections as the fake factory made them: which exist, which were made
// and ended, and which can be served.
struct Connections {
    QStringList alive;
    QStringList made;
    QStringList ended;
    QStringList servable;
};

class FakeChannel final : public PreparedChannel {
public:
    FakeChannel(Connections &log, QString address) : m_log(log), m_address(std::move(address))
    {
        m_log.alive.append(m_address);
        m_log.made.append(m_address);
    }
    ~FakeChannel() override
    {
        m_log.alive.removeOne(m_address);
        m_log.ended.append(m_address);
    }
    std::shared_ptr<KeyFrameReader> openReader() override
    {
        return m_log.servable.contains(m_address) ? std::make_shared<KeyFrameReader>(1024) : nullptr;
    }

private:
    Connections &m_log;
    QString m_address;
};

// A fake player whose pictures the test shows one by one, as the engine
// shows them: each picture of the stream is decoded and displayed; while
// none comes, the engine draws the last one again, which is displayed but
// neither decoded nor changed.
class PicturePlayer final : public FakeMediaPlayer {
public:
    VideoFrameSource *frameSource() const override { return m_frames; }
    quint64 picturesDecoded() const override { return m_decoded; }
    double declaredFrameRate() const override { return 25; }
    // The stream's next picture; a still scene's is the same as the last.
    void showPicture(bool still = false)
    {
        ++m_decoded;
        draw(still ? m_fill : ++m_fill);
    }
    // The engine's redraw of its last picture.
    void redraw() { draw(m_fill); }

private:
    void draw(uchar fill)
    {
        char chroma[] = "I420";
        m_frames->setFormat(PictureFormat::forEngine(chroma, QSize(16, 16)));
        void *planes[3];
        void *id = m_frames->beginWrite(planes);
        const PictureFormat format = m_frames->format();
        for (int i = 0; i < format.planeCount(); ++i)
            std::memset(planes[i], fill, size_t(format.pitches[i]) * size_t(format.lines[i]));
        m_frames->finishWrite(id);
        m_frames->display(id);
    }

    VideoFrameSource *m_frames = new VideoFrameSource(this);
    quint64 m_decoded = 0;
    uchar m_fill = 0;
};

// Channel n is MPEG-TS over HTTP unless the list says otherwise.
QString liveTs(int n)
{
    return QStringLiteral("http://127.0.0.1:9/live/%1.ts").arg(n);
}
} // namespace

class TestChannelPlayback : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { CategoryLog::start("vistaro.log"); }
    void init()
    {
        CategoryLog::clear();
        m_data = std::make_unique<TestData>();
        m_connections = {};
        m_player = std::make_unique<PicturePlayer>();
        m_navigation = std::make_unique<ChannelNavigation>();
    }
    void cleanup()
    {
        m_navigation.reset();
        m_player.reset();
    }

    void neighboursFollowTheSwitches_data()
    {
        QTest::addColumn<QStringList>("addresses"); // the list, channel 1 first; played from channel 1
        QTest::addColumn<int>("neighbours");
        QTest::addColumn<QString>("keys");             // u: next, d: previous
        QTest::addColumn<QStringList>("preparedAfter"); // sorted, after the last key
        QTest::addColumn<int>("made");                   // connections made in all

        const QStringList five{liveTs(1), liveTs(2), liveTs(3), liveTs(4), liveTs(5)};
        QTest::newRow("at the start, wrapping") << five << 1 << "" << QStringList{liveTs(2), liveTs(5)} << 2;
        QTest::newRow("one up") << five << 1 << "u" << QStringList{liveTs(1), liveTs(3)} << 4;
        QTest::newRow("two up") << five << 1 << "uu" << QStringList{liveTs(2), liveTs(4)} << 6;
        QTest::newRow("up and down again") << five << 1 << "ud" << QStringList{liveTs(2), liveTs(5)} << 6;
        QTest::newRow("down past the start") << five << 1 << "d" << QStringList{liveTs(1), liveTs(4)} << 4;
        QTest::newRow("two on each side") << five << 2 << "u" << QStringList{liveTs(1), liveTs(3), liveTs(4), liveTs(5)} << 5;
        QTest::newRow("more neighbours than channels") << five << 9 << ""
                                                       << QStringList{liveTs(2), liveTs(3), liveTs(4), liveTs(5)} << 4;
        QTest::newRow("setting 0: nothing") << five << 0 << "uud" << QStringList{} << 0;
        QTest::newRow("a single channel") << QStringList{liveTs(1)} << 1 << "u" << QStringList{} << 0;
        QTest::newRow("HLS, multicast and refused addresses are never prepared")
            << QStringList{liveTs(1), "http://127.0.0.1:9/hls/2.m3u8", "udp://@239.0.0.1:1234", "file:///etc/passwd"}
            << 2 << "" << QStringList{} << 0;
    }

    // After every switch the connections are exactly the neighbours'; a
    // connection still needed is kept, not made again.
    void neighboursFollowTheSwitches()
    {
        QFETCH(QStringList, addresses);
        QFETCH(int, neighbours);
        QFETCH(QString, keys);
        QFETCH(QStringList, preparedAfter);
        QFETCH(int, made);

        start(addresses, neighbours);
        for (const QChar key : keys)
            key == 'u' ? m_navigation->nextChannel() : m_navigation->previousChannel();
        QStringList alive = m_connections.alive;
        alive.sort();
        QCOMPARE(alive, preparedAfter);
        // A connection still needed after a switch is kept, not made again.
        QCOMPARE(m_connections.made.size(), made);
        QVERIFY(m_player->preparedUrls.isEmpty()); // none servable here
    }

    // A switch to a servable neighbour plays from its reader; its connection
    // is the playing one then, kept while the channel plays and while it
    // is a neighbour afterwards, and ended once it is neither.
    void switchToAPreparedChannelPlaysFromItsConnection()
    {
        m_connections.servable = {liveTs(2)};
        start({liveTs(1), liveTs(2), liveTs(3), liveTs(4), liveTs(5)}, 1);
        m_navigation->nextChannel();
        QCOMPARE(m_player->preparedUrls, QStringList{liveTs(2)});
        QCOMPARE(m_player->openedUrls, (QStringList{liveTs(1), liveTs(2)}));
        QVERIFY(m_player->preparedReaders.first());
        QVERIFY(m_connections.alive.contains(liveTs(2)));
        QCOMPARE(m_connections.made.count(liveTs(2)), 1);

        m_navigation->nextChannel(); // 3: channel 2 is its previous neighbour, kept
        QCOMPARE(m_connections.made.count(liveTs(2)), 1);
        QVERIFY(!m_connections.ended.contains(liveTs(2)));
        m_navigation->nextChannel(); // 4: channel 2 is neither
        QVERIFY(m_connections.ended.contains(liveTs(2)));
    }

    // A neighbour that cannot be served (its server is dead, no key frame
    // yet) is opened by its address, and stays prepared as a neighbour.
    void unservableNeighbourIsOpenedByAddress()
    {
        start({liveTs(1), liveTs(2), liveTs(3)}, 1);
        m_navigation->nextChannel();
        QVERIFY(m_player->preparedUrls.isEmpty());
        QCOMPARE(m_player->openedUrls, (QStringList{liveTs(1), liveTs(2)}));
    }

    void reopenCases_data()
    {
        QTest::addColumn<QString>("fault"); // error, end
        QTest::newRow("the stream fails") << "error";
        QTest::newRow("the stream ends") << "end";
    }

    // A stream that fails or ends is opened again after the first wait,
    // again after the next one as long as it stays broken, with one log line
    // for the first fault and one for each change of its reason; a switch
    // cancels what is pending.
    void reopenCases()
    {
        QFETCH(QString, fault);
        const auto fail = [&](const QString &how) {
            if (how == "error")
                emit m_player->errorOccurred(QStringLiteral("Stream could not be played"));
            else
                emit m_player->ended();
        };
        const QString other = fault == "error" ? QStringLiteral("end") : QStringLiteral("error");
        const auto reason = [](const QString &how) {
            return how == "error" ? QStringLiteral("failed") : QStringLiteral("ended");
        };
        const auto line = [](const QString &why, int delay, int attempt) {
            return QStringLiteral("Stream of channel \"Kanal 1\" %1: opening it again in %2 ms (attempt %3), and "
                                  "again with back-off while the reason stays")
                .arg(why)
                .arg(delay)
                .arg(attempt);
        };
        const auto attemptLines = [] { return CategoryLog::lines().filter(QStringLiteral("opening it again")); };
        start({liveTs(1), liveTs(2)}, 0, {{20ms, 40ms}, 60000ms});
        fail(fault);
        fail(fault); // one attempt at a time
        QTRY_COMPARE_WITH_TIMEOUT(m_player->openedUrls, (QStringList{liveTs(1), liveTs(1)}), 5000);
        QCOMPARE(attemptLines(), QStringList{line(reason(fault), 20, 1)});
        fail(fault);
        QTRY_COMPARE_WITH_TIMEOUT(m_player->openedUrls, (QStringList{liveTs(1), liveTs(1), liveTs(1)}), 5000);
        QCOMPARE(attemptLines().size(), 1); // the same reason: no line of its own
        fail(other);
        QTRY_COMPARE_WITH_TIMEOUT(m_player->openedUrls.size(), 4, 5000);
        QCOMPARE(attemptLines(), (QStringList{line(reason(fault), 20, 1), line(reason(other), 40, 3)}));

        fail(fault);
        m_navigation->nextChannel(); // cancels the attempt at channel 1
        QTest::qWait(200);           // five times the longest wait
        QCOMPARE(m_player->openedUrls, (QStringList{liveTs(1), liveTs(1), liveTs(1), liveTs(1), liveTs(2)}));
        QCOMPARE(attemptLines().size(), 3); // the one cancelled, and none since
    }

    void frozenChannelSuspendsTheNeighbours_data()
    {
        QTest::addColumn<QStringList>("servable");
        QTest::addColumn<QStringList>("whileFrozen"); // connections, sorted
        QTest::newRow("played by its address") << QStringList{} << QStringList{};
        QTest::newRow("played from its connection, which stays") << QStringList{liveTs(2)} << QStringList{liveTs(2)};
    }

    // A playing channel that freezes on a link too small for its neighbours
    // gets the link to itself: their connections end for the pause (the
    // playing channel's own stays), a switch meanwhile plays by its address
    // and prepares nothing, and after the pause the neighbours of the
    // channel then playing are connected again.
    void frozenChannelSuspendsTheNeighbours()
    {
        QFETCH(QStringList, servable);
        QFETCH(QStringList, whileFrozen);
        std::chrono::milliseconds clock{0};
        NeighbourGuard::Timing guard;
        guard.checkInterval = 24h; // checked where the test says
        guard.stallTimeout = 1000ms;
        guard.suspensions = {30s};
        guard.now = [&clock] { return clock; };
        m_connections.servable = servable;
        start({liveTs(1), liveTs(2), liveTs(3), liveTs(4), liveTs(5)}, 1, {{10ms}, 60000ms}, guard);
        NeighbourGuard *watcher = m_navigation->neighbourGuard();
        QVERIFY(watcher);

        m_navigation->nextChannel(); // channel 2
        QCOMPARE(m_player->preparedUrls.size(), servable.size());
        m_player->showPicture();
        watcher->check();
        // Frozen: the engine draws the last picture again meanwhile.
        for (int i = 0; i < 12; ++i) {
            clock += 83ms;
            m_player->redraw();
            watcher->check();
        }
        clock += 3ms; // 999 ms in all
        watcher->check();
        QCOMPARE(sorted(m_connections.alive).size(), 2 + servable.size()); // not yet

        clock += 1ms;
        watcher->check();
        QCOMPARE(sorted(m_connections.alive), whileFrozen);

        m_navigation->nextChannel(); // channel 3
        QCOMPARE(m_player->openedUrls.last(), liveTs(3));
        QCOMPARE(m_player->preparedUrls.size(), servable.size());
        QCOMPARE(m_connections.alive, QStringList{});

        clock += 30s;
        watcher->check();
        QCOMPARE(sorted(m_connections.alive), (QStringList{liveTs(2), liveTs(4)}));
    }

    void judgedByItsDecodedPictures_data()
    {
        // After 2 s of a moving picture, what the player shows every 40 ms
        // (its stream declares 25 pictures a second) for a while, the pattern
        // repeated: p the stream's next picture, s a still scene's next
        // picture (the same as the last), r the engine's redraw of its last
        // picture while the stream brings none, - nothing.
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("milliseconds");
        QTest::addColumn<bool>("suspended");
        QTest::newRow("a moving picture") << "p" << 8000 << false;
        QTest::newRow("a still scene") << "s" << 8000 << false;
        QTest::newRow("frozen, the last picture drawn again") << "r-" << 1200 << true;
        QTest::newRow("frozen just short of the stall time") << "r-" << 880 << false;
        QTest::newRow("half the pictures, redraws between") << "pr" << 4400 << true;
        QTest::newRow("nine in ten pictures, a redraw for the tenth") << "pppppppppr" << 8000 << false;
    }

    // The guard counts what the stream's decoder delivered: a still scene
    // brings new pictures that look like the last, and the engine's redraws
    // of a frozen picture (about 12 a second) are displayed but bring
    // nothing, so a freeze is one from its start and a slow stream's
    // redraws do not make up for its missing pictures.
    void judgedByItsDecodedPictures()
    {
        QFETCH(QString, shown);
        QFETCH(int, milliseconds);
        QFETCH(bool, suspended);
        std::chrono::milliseconds clock{0};
        NeighbourGuard::Timing guard;
        guard.checkInterval = 24h; // checked where the test says
        guard.now = [&clock] { return clock; };
        start({liveTs(1), liveTs(2), liveTs(3)}, 1, {{10ms}, 60000ms}, guard);
        NeighbourGuard *watcher = m_navigation->neighbourGuard();
        QVERIFY(watcher);

        const QString pattern = QString(50, u'p') + shown.repeated(milliseconds / 40 / shown.size() + 1);
        for (int step = 0; step < 50 + milliseconds / 40; ++step) {
            const QChar c = pattern[step];
            if (c == u'r')
                m_player->redraw();
            else if (c != u'-')
                m_player->showPicture(c == u's');
            clock += 40ms;
            watcher->check();
        }
        QCOMPARE(watcher->suspended(), suspended);
        QCOMPARE(m_connections.alive.isEmpty(), suspended);
    }

private:
    static QStringList sorted(QStringList list)
    {
        list.sort();
        return list;
    }

    void start(const QStringList &addresses, int neighbours, PlaybackWatchdog::Timing watchdog = {{10ms}, 60000ms},
               NeighbourGuard::Timing guard = {})
    {
        m_data->channels().replaceAll(channelsAt(addresses, 100));
        ChannelPlayback playback;
        playback.preparedNeighbours = neighbours;
        playback.prepare = [this](const StreamAddress &address) {
            return std::make_unique<FakeChannel>(m_connections, address.text());
        };
        playback.watchdog = watchdog;
        playback.neighbourGuard = guard;
        m_navigation->start(m_data->channels(), m_data->store(), *m_player, playback);
    }

    std::unique_ptr<TestData> m_data;
    Connections m_connections;
    std::unique_ptr<PicturePlayer> m_player;
    std::unique_ptr<ChannelNavigation> m_navigation;
};

QTEST_GUILESS_MAIN(TestChannelPlayback)
#include "tst_channel_playback.moc"
