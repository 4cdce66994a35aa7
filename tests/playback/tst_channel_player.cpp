// The channel player alone, without a channel list: what it opens for the
// channel it is told to play, which of the neighbours it is given it keeps
// connected, and what a channel whose address may not be opened comes to.
// It links the playback library alone, with a fake player and fake
// connections.

#include "category_log.h"
#include "fake_media_player.h"
#include "live/key_frame_reader.h"
#include "playback/channel_player.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {
// A connection of the fake factory: servable when the test says so.
class FakeChannel final : public PreparedChannel {
public:
    FakeChannel(QStringList &alive, QString address, bool servable)
        : m_alive(alive), m_address(std::move(address)), m_servable(servable)
    {
        m_alive.append(m_address);
    }
    ~FakeChannel() override { m_alive.removeOne(m_address); }
    std::shared_ptr<KeyFrameReader> openReader() override
    {
        return m_servable ? std::make_shared<KeyFrameReader>(1024) : nullptr;
    }

private:
    QStringList &m_alive;
    QString m_address;
    bool m_servable;
};

Channel channelAt(const QString &address)
{
    return Channel{1, QStringLiteral("Kanal 1"), address, {}};
}

QList<StreamAddress> addressesOf(const QStringList &texts)
{
    QList<StreamAddress> addresses;
    for (const QString &text : texts)
        if (const std::optional<StreamAddress> address = StreamAddress::from(text))
            addresses.append(*address);
    return addresses;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}
} // namespace

class TestChannelPlayer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { CategoryLog::start("vistaro.log"); }
    void init()
    {
        CategoryLog::clear();
        m_alive.clear();
        m_servable.clear();
        m_player = std::make_unique<FakeMediaPlayer>();
    }

    void playsAChannel_data()
    {
        QTest::addColumn<QString>("playing");       // the channel's address as the guide names it
        QTest::addColumn<QStringList>("neighbours"); // as given, nearest first
        QTest::addColumn<QStringList>("servable");   // connections that can be served
        QTest::addColumn<QStringList>("opened");     // what the player was told to open
        QTest::addColumn<bool>("fromConnection");
        QTest::addColumn<QStringList>("connected"); // sorted, after the play
        QTest::addColumn<int>("stops");

        const QString one = QStringLiteral("http://127.0.0.1:9/1.ts");
        const QString two = QStringLiteral("http://127.0.0.1:9/2.ts");
        const QString three = QStringLiteral("http://127.0.0.1:9/3.ts");
        QTest::newRow("by its address, neighbours connected")
            << one << QStringList{two, three} << QStringList{} << QStringList{one} << false << QStringList{two, three} << 0;
        QTest::newRow("trimmed, as a pretty-printed guide has it")
            << "\n   " + one + "\n  " << QStringList{two} << QStringList{} << QStringList{one} << false << QStringList{two}
            << 0;
        // Two channels of the list may share an address: the playing one's
        // is no neighbour, and a neighbour is connected once.
        QTest::newRow("its own address among the neighbours")
            << one << QStringList{one, two, two} << QStringList{} << QStringList{one} << false << QStringList{two} << 0;
        QTest::newRow("HLS and multicast neighbours are not connected")
            << one << QStringList{"http://127.0.0.1:9/hls/2.m3u8", "udp://@239.0.0.1:1234"} << QStringList{}
            << QStringList{one} << false << QStringList{} << 0;
        QTest::newRow("a local file plays nothing, the neighbours stay")
            << "file:///etc/passwd" << QStringList{two} << QStringList{} << QStringList{} << false << QStringList{two} << 1;
        QTest::newRow("no scheme plays nothing") << "/home/user/video.ts" << QStringList{} << QStringList{}
                                                 << QStringList{} << false << QStringList{} << 1;
    }

    // One play: what the player opens, how, and which connections exist.
    void playsAChannel()
    {
        QFETCH(QString, playing);
        QFETCH(QStringList, neighbours);
        QFETCH(QStringList, servable);
        QFETCH(QStringList, opened);
        QFETCH(bool, fromConnection);
        QFETCH(QStringList, connected);
        QFETCH(int, stops);

        m_servable = servable;
        ChannelPlayer player(*m_player, playback(1));
        player.play(channelAt(playing), addressesOf(neighbours));
        QCOMPARE(m_player->openedUrls, opened);
        QCOMPARE(m_player->preparedUrls.isEmpty(), !fromConnection);
        QCOMPARE(sorted(m_alive), connected);
        QCOMPARE(m_player->stopCount, stops);
        const QStringList refusals = CategoryLog::lines().filter(QStringLiteral("not played"));
        QCOMPARE(refusals.size(), stops);
    }

    // A neighbour that can be served is played from its connection, which
    // stays while it plays; the one played before becomes a neighbour.
    void switchToAPreparedNeighbour()
    {
        const QString one = QStringLiteral("http://127.0.0.1:9/1.ts");
        const QString two = QStringLiteral("http://127.0.0.1:9/2.ts");
        m_servable = {two};
        ChannelPlayer player(*m_player, playback(1));
        player.play(channelAt(one), addressesOf({two}));
        player.play(channelAt(two), addressesOf({one}));
        QCOMPARE(m_player->preparedUrls, QStringList{two});
        QCOMPARE(m_player->openedUrls, (QStringList{one, two}));
        QCOMPARE(sorted(m_alive), (QStringList{one, two}));
    }

    // The same neighbours after a change of the channels: a connection
    // still needed is kept; one no longer given ends.
    void channelsChangedRetargets()
    {
        const QString one = QStringLiteral("http://127.0.0.1:9/1.ts");
        const QString two = QStringLiteral("http://127.0.0.1:9/2.ts");
        const QString three = QStringLiteral("http://127.0.0.1:9/3.ts");
        ChannelPlayer player(*m_player, playback(1));
        player.play(channelAt(one), addressesOf({two, three}));
        player.channelsChanged(addressesOf({three}));
        QCOMPARE(m_alive, QStringList{three});
        QCOMPARE(m_player->openedUrls, QStringList{one}); // the playing channel plays on
    }

private:
    ChannelPlayback playback(int neighbours)
    {
        ChannelPlayback playback;
        playback.preparedNeighbours = neighbours;
        playback.prepare = [this](const StreamAddress &address) {
            return std::make_unique<FakeChannel>(m_alive, address.text(), m_servable.contains(address.text()));
        };
        playback.watchdog = {{10ms}, 60000ms};
        playback.neighbourGuard.reset();
        return playback;
    }

    QStringList m_alive;
    QStringList m_servable;
    std::unique_ptr<FakeMediaPlayer> m_player;
};

QTEST_GUILESS_MAIN(TestChannelPlayer)
#include "tst_channel_player.moc"
