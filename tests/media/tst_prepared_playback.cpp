// Playing a prepared live channel from its key-frame cache through libVLC's
// media callbacks: the first picture is the new channel's, and a read that
// waits for bytes never holds up a stop or a switch.

#include "checked_address.h"
#include "live/live_source.h"
#include "live_channels.h"
#include "media/vlc_media_player.h"
#include "picture/video_frame_source.h"
#include "picture/yuv_video_node.h"
#include "stream_pictures.h"
#include "test_streams.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using StreamPictures::colourOf;

namespace {
// Fails the test, naming what hung, when the code in its scope does not
// return within the limit: a call that hangs on the test's thread would
// otherwise wait for the test's time-out and say nothing. The limit is far
// beyond any machine's load; it claims no speed.
class MustReturn {
public:
    explicit MustReturn(const char *what, std::chrono::seconds limit = 30s)
        : m_watch([this, what, limit] {
              std::unique_lock lock(m_mutex);
              if (!m_done.wait_for(lock, limit, [this] { return m_returned; }))
                  qFatal("%s did not return within %lld s", what, static_cast<long long>(limit.count()));
          })
    {
    }
    ~MustReturn()
    {
        {
            std::lock_guard lock(m_mutex);
            m_returned = true;
        }
        m_done.notify_all();
        m_watch.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_returned = false;
    std::thread m_watch; // last: it uses the members above
};
} // namespace

class TestPreparedPlayback : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstPictureComesFromTheCache_data();
    void firstPictureComesFromTheCache();
    void waitingReadEndsAtOnce_data();
    void waitingReadEndsAtOnce();

private:
    // The first picture of the player's current stream, once it is there.
    std::shared_ptr<const PlanarPicture> firstPictureOfCurrentStream();
    std::unique_ptr<LiveSource> prepare(const QString &file);

    LiveChannels m_live;
    std::unique_ptr<VlcMediaPlayer> m_player;
};

void TestPreparedPlayback::initTestCase()
{
    m_live.start();
}

void TestPreparedPlayback::init()
{
    m_player = std::make_unique<VlcMediaPlayer>();
    QVERIFY(m_player->isReady());
}

void TestPreparedPlayback::cleanup()
{
    m_player.reset(); // must not hang on a read that waits
}

std::shared_ptr<const PlanarPicture> TestPreparedPlayback::firstPictureOfCurrentStream()
{
    return StreamPictures::firstPictureOfCurrentStream(*m_player->frameSource());
}

std::unique_ptr<LiveSource> TestPreparedPlayback::prepare(const QString &file)
{
    auto source = std::make_unique<LiveSource>(QUrl(m_live.server()->url(file)), std::make_shared<KeyFrameCache>(),
                                               LiveSource::Timing{{50ms}, 3000ms});
    source->start();
    return source;
}

void TestPreparedPlayback::firstPictureComesFromTheCache_data()
{
    QTest::addColumn<QString>("before"); // what played before the switch
    QTest::newRow("nothing") << "";
    QTest::newRow("a channel by its address") << "address";
    QTest::newRow("another prepared channel") << "prepared";
}

// The switch to a prepared channel shows that channel's picture first, from
// the cache (the player makes no request of its own), and then goes on with
// the live bytes of the same connection.
void TestPreparedPlayback::firstPictureComesFromTheCache()
{
    QFETCH(QString, before);
    const int earlier = m_live.server()->requestCount();
    std::unique_ptr<LiveSource> red;
    if (before == "address") {
        m_player->open(checkedAddress(m_live.server()->url("red.ts")));
    } else if (before == "prepared") {
        red = prepare("red.ts");
        QTRY_VERIFY_WITH_TIMEOUT(red->cache()->servable(), 10000);
        m_player->openPrepared(red->cache()->openReader(), checkedAddress(red->url().toString()));
    }
    if (!before.isEmpty()) {
        const auto picture = firstPictureOfCurrentStream();
        QVERIFY(picture);
        QCOMPARE(colourOf(*picture), QStringLiteral("red"));
    }

    const auto blue = prepare("blue.ts");
    QTRY_VERIFY_WITH_TIMEOUT(blue->cache()->servable(), 10000);
    const auto reader = blue->cache()->openReader();
    QVERIFY(reader);
    const qsizetype cached = reader->available();
    m_player->openPrepared(reader, checkedAddress(blue->url().toString()));
    QVERIFY(m_player->frameSource()->latestFrame().isNull()); // black until blue's picture
    const auto picture = firstPictureOfCurrentStream();
    QVERIFY(picture);
    QCOMPARE(colourOf(*picture), QStringLiteral("blue"));
    // Every request came from a live source (which may have reconnected on
    // a busy machine), none from the player.
    const int byAddress = before == "address" ? 1 : 0;
    QCOMPARE(m_live.server()->requestCount() - earlier, byAddress + (red ? red->connections() : 0) + blue->connections());

    // Past the cached GOP the pictures come from the live bytes.
    const quint64 shown = m_player->frameSource()->framesDisplayed();
    QTRY_VERIFY_WITH_TIMEOUT(reader->bytesDelivered() > cached + 200 * 1024
                                 && m_player->frameSource()->framesDisplayed() > shown + 60,
                             15000);
    const VideoFrameSource::Frame latest = m_player->frameSource()->latestFrame();
    QVERIFY(!latest.isNull());
    QCOMPARE(colourOf(*latest.picture), QStringLiteral("blue"));
}

void TestPreparedPlayback::waitingReadEndsAtOnce_data()
{
    QTest::addColumn<QString>("then");
    QTest::newRow("stop") << "stop";
    QTest::newRow("open an address") << "address";
    QTest::newRow("open another prepared channel") << "prepared";
    QTest::newRow("player ends") << "end";
}

// The engine has read everything the cache had and waits in the read for
// more: stopping, switching and ending the player return, and the player
// goes on working.
void TestPreparedPlayback::waitingReadEndsAtOnce()
{
    QFETCH(QString, then);
    const auto startOf = [this](const QString &file) {
        QFile f(m_live.filePath(file));
        return f.open(QIODevice::ReadOnly) ? f.read(300 * 1024) : QByteArray();
    };
    KeyFrameCache blue;
    blue.append(startOf("blue.ts")); // begins with the tables and a key frame
    const auto reader = blue.openReader();
    QVERIFY(reader);
    m_player->openPrepared(reader, checkedAddress(QStringLiteral("http://127.0.0.1/blue.ts")));
    QTRY_VERIFY_WITH_TIMEOUT(reader->isWaiting() && reader->available() == 0, 10000);

    if (then == "stop") {
        MustReturn returns("A stop while the engine waits in a read");
        m_player->stop();
    } else if (then == "address") {
        {
            MustReturn returns("Opening an address while the engine waits in a read");
            m_player->open(checkedAddress(m_live.server()->url("red.ts")));
        }
        const auto picture = firstPictureOfCurrentStream();
        QVERIFY(picture);
        QCOMPARE(colourOf(*picture), QStringLiteral("red"));
    } else if (then == "prepared") {
        KeyFrameCache red;
        red.append(startOf("red.ts"));
        const auto next = red.openReader();
        QVERIFY(next);
        {
            MustReturn returns("Opening a prepared channel while the engine waits in a read");
            m_player->openPrepared(next, checkedAddress(QStringLiteral("http://127.0.0.1/red.ts")));
        }
        const auto picture = firstPictureOfCurrentStream();
        QVERIFY(picture);
        QCOMPARE(colourOf(*picture), QStringLiteral("red"));
        QTRY_VERIFY_WITH_TIMEOUT(next->isWaiting() && next->available() == 0, 10000);
        {
            MustReturn returns("The player's end while the engine waits in a read");
            m_player.reset(); // while red's cache still lives
        }
        QVERIFY(next->isCancelled());
    } else {
        MustReturn returns("The player's end while the engine waits in a read");
        m_player.reset();
    }
    QVERIFY(reader->isCancelled());
}

QTEST_MAIN(TestPreparedPlayback)
#include "tst_prepared_playback.moc"
