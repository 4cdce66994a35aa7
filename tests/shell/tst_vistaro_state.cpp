#include "fake_media_player.h"
#include "fake_operating_system.h"
#include "globals/app.h"
#include "shell/app_objects.h"
#include "shell/vistaro_state.h"
#include "store/preference_store.h"
#include "test_data.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Remembers the equalizer it was given, on top of what the shared fake records.
class RecordingPlayer : public FakeMediaPlayer {
public:
    using FakeMediaPlayer::FakeMediaPlayer;
    void setEqualizer(const EqualizerSettings &settings) override
    {
        FakeMediaPlayer::setEqualizer(settings);
        equalizers.append(settings);
    }
    QList<EqualizerSettings> equalizers;
};

// Counts what is asked of it, into counters that outlive it.
class CountingWakeLock : public WakeLock {
public:
    struct Counts {
        int acquired = 0;
        int released = 0;
    };
    explicit CountingWakeLock(Counts &counts) : m_counts(counts) {}
    void acquire() override { ++m_counts.acquired; }
    void release() override { ++m_counts.released; }

private:
    Counts &m_counts;
};

QStringList g_messages;
void collectMessages(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages.append(message);
}

// A loopback port with nothing listening on it.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}
} // namespace

// The root component's state: the start-up operation it follows, the
// equalizer and teardown, with a fake player and a start-up finished by
// hand; then the program's app-wide objects with a real store and an
// unreachable guide.
class TestVistaroState : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startsLoadingThenReadyWithoutChannels();
    void channelListChangesReachTheHomeScreen();
    void failedStartUpShowsItsFailure();
    void resultBeforeStartWaitsForTheEqualizer();
    void startAppliesTheEqualizerOnce();
    void teardownStopsPlaybackAndSaysGoodbye();
    void wakeLockHeldOnEverySystemButLinux_data();
    void wakeLockHeldOnEverySystemButLinux();
    void appObjectsOpenTheStoreThenLoadTheGuide();

private:
    VistaroState *createState();
    void finishWithChannels(Channels channels);

    std::unique_ptr<TestData> m_data;
    QPointer<RecordingPlayer> m_player; // the state deletes it once it took it over
    std::unique_ptr<StartUp> m_startUp;
    std::unique_ptr<VistaroState> m_state;
};

void TestVistaroState::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("vistaro.*=true"));
}

void TestVistaroState::init()
{
    g_messages.clear();
    m_data = std::make_unique<TestData>();
    m_startUp = std::make_unique<StartUp>();
    m_player = new RecordingPlayer;
}

void TestVistaroState::cleanup()
{
    m_state.reset();
    if (m_player && !m_player->parent())
        delete m_player.data();
    m_startUp.reset();
    m_data.reset();
}

void TestVistaroState::wakeLockHeldOnEverySystemButLinux_data()
{
    QTest::addColumn<FakeOperatingSystem::Kind>("kind");
    QTest::addColumn<int>("held");
    QTest::newRow("Windows") << FakeOperatingSystem::Kind::Windows << 1;
    QTest::newRow("macOS") << FakeOperatingSystem::Kind::MacOS << 1;
    QTest::newRow("Linux") << FakeOperatingSystem::Kind::Linux << 0;
}

// Held from the start until the root component ends.
void TestVistaroState::wakeLockHeldOnEverySystemButLinux()
{
    QFETCH(FakeOperatingSystem::Kind, kind);
    QFETCH(int, held);
    const FakeOperatingSystem system(kind);
    CountingWakeLock::Counts counts;
    auto state = std::make_unique<VistaroState>();
    state->setPlatform(system, std::make_unique<CountingWakeLock>(counts));
    QCOMPARE(counts.acquired, 0);
    state->componentComplete();
    QCOMPARE(counts.acquired, held);
    QCOMPARE(counts.released, 0);
    state.reset();
    QCOMPARE(counts.acquired, held);
    QCOMPARE(counts.released, held);
}

VistaroState *TestVistaroState::createState()
{
    m_state = std::make_unique<VistaroState>();
    m_state->classBegin();
    m_state->setPlayer(m_player);
    m_state->setStartUp(m_startUp.get());
    m_state->componentComplete();
    return m_state.get();
}

void TestVistaroState::finishWithChannels(Channels channels)
{
    m_data->channels().replaceAll(std::move(channels));
    m_startUp->finish({std::nullopt, &m_data->store(), &m_data->channels(), std::nullopt});
}

void TestVistaroState::startsLoadingThenReadyWithoutChannels()
{
    VistaroState *state = createState();
    QCOMPARE(state->player(), m_player);
    QCOMPARE(state->screen(), VistaroState::Screen::Loading);

    QSignalSpy changed(state, &VistaroState::homeScreenChanged);
    finishWithChannels({});
    QCOMPARE(changed.count(), 1);
    QCOMPARE(state->screen(), VistaroState::Screen::NoChannels);
    QVERIFY(state->failureText().isEmpty());
}

void TestVistaroState::channelListChangesReachTheHomeScreen()
{
    VistaroState *state = createState();
    finishWithChannels({});
    QCOMPARE(state->screen(), VistaroState::Screen::NoChannels);
    QSignalSpy changed(state, &VistaroState::homeScreenChanged);

    m_data->channels().replaceAll({std::make_shared<Channel>(Channel{1, QStringLiteral("Eins"), QStringLiteral("http://127.0.0.1:1/"), {}})});
    QCOMPARE(changed.count(), 1);
    QCOMPARE(state->screen(), VistaroState::Screen::Playing);

    // Playing is latched: the video surface stays, even for an empty list.
    m_data->channels().replaceAll({});
    QCOMPARE(changed.count(), 1);
    QCOMPARE(state->screen(), VistaroState::Screen::Playing);
}

void TestVistaroState::failedStartUpShowsItsFailure()
{
    VistaroState *state = createState();
    m_startUp->finish({QStringLiteral("Der Speicher ist nicht erreichbar"), nullptr, nullptr, std::nullopt});
    QCOMPARE(state->screen(), VistaroState::Screen::Failed);
    QCOMPARE(state->failureText(), QStringLiteral("Der Speicher ist nicht erreichbar"));

    // Failed is final: a second result changes nothing.
    finishWithChannels({std::make_shared<Channel>(Channel{1, QStringLiteral("Eins"), QStringLiteral("http://127.0.0.1:1/"), {}})});
    QCOMPARE(state->screen(), VistaroState::Screen::Failed);
}

// The start-up may finish before the window's QML has loaded: its result
// shows only once the state has started, after the equalizer.
void TestVistaroState::resultBeforeStartWaitsForTheEqualizer()
{
    finishWithChannels({std::make_shared<Channel>(Channel{1, QStringLiteral("Eins"), QStringLiteral("http://127.0.0.1:1/"), {}})});
    m_state = std::make_unique<VistaroState>();
    m_state->classBegin();
    m_state->setPlayer(m_player);
    m_state->setStartUp(m_startUp.get());
    QCOMPARE(m_state->screen(), VistaroState::Screen::Loading);

    int equalizersWhenShown = -1;
    connect(m_state.get(), &VistaroState::homeScreenChanged, this, [&] { equalizersWhenShown = int(m_player->equalizers.size()); });
    m_state->componentComplete();
    QCOMPARE(m_state->screen(), VistaroState::Screen::Playing);
    QCOMPARE(equalizersWhenShown, 1);
}

void TestVistaroState::startAppliesTheEqualizerOnce()
{
    m_state = std::make_unique<VistaroState>();
    VistaroState *state = m_state.get();
    state->setPlayer(m_player);
    QVERIFY(m_player->equalizers.isEmpty());
    state->componentComplete();
    state->start();

    QCOMPARE(m_player->equalizers.size(), 1);
    const EqualizerSettings &applied = m_player->equalizers.first();
    QCOMPARE(applied.preset, 9u);
    QCOMPARE(applied.preamp, 10.0f);
    QCOMPARE(applied.bandAmps.size(), 1);
    QCOMPARE(applied.bandAmps.first().first, 31.25f);
    QCOMPARE(applied.bandAmps.first().second, 10.0f);
}

void TestVistaroState::teardownStopsPlaybackAndSaysGoodbye()
{
    VistaroState *state = createState();
    finishWithChannels({});
    QCOMPARE(state->screen(), VistaroState::Screen::NoChannels);
    QSignalSpy playerGone(m_player, &QObject::destroyed);
    // A write that is still on its way reaches the disk before the end.
    m_data->store().setDouble(QStringLiteral("last_volume"), 0.25);

    const QtMessageHandler testHandler = qInstallMessageHandler(collectMessages);
    int stopsAtTeardown = -1;
    RecordingPlayer *player = m_player;
    QObject::connect(state, &QObject::destroyed, this, [&] { stopsAtTeardown = player->stopCount; });
    m_state.reset();
    qInstallMessageHandler(testHandler);

    QCOMPARE(stopsAtTeardown, 1);
    QCOMPARE(playerGone.count(), 1); // the state owned the player
    QVERIFY2(g_messages.contains(QStringLiteral("Exit :)")), qPrintable(g_messages.join(u'|')));
    m_data->reopen();
    QCOMPARE(m_data->store().getDouble(QStringLiteral("last_volume")), std::optional<double>(0.25));
}

// The program's start: the player first, then the store, then the guide.
// App's members are set once per process, so the failing start (which sets
// nothing) comes first and the working one second, in one test.
void TestVistaroState::appObjectsOpenTheStoreThenLoadTheGuide()
{
    const quint16 port = closedPort();
    const auto options = [&](const QString &storeDirectory) {
        AppObjects::Options options;
        options.endpoint = GuideEndpoint{QUrl(QStringLiteral("https://127.0.0.1:%1/iptv/epg").arg(port)), {}};
        options.timings = GuideTimings{std::chrono::seconds(5), std::chrono::milliseconds(1)};
        options.storeDirectory = storeDirectory;
        options.makePlayer = [] { return new RecordingPlayer; };
        return options;
    };

    // A store directory below a plain file cannot be made.
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    {
        AppObjects failing(options(blocker.fileName() + QStringLiteral("/data")));
        QVERIFY(failing.player());
        QTRY_VERIFY(failing.startUp()->finished());
        QVERIFY(failing.startUp()->failure());
        QVERIFY(!failing.startUp()->failure()->isEmpty());
        QVERIFY(!App::isInitialized());
    }

    AppObjects working(options(m_data->directory() + QStringLiteral("/app")));
    const QVariantMap properties = working.initialProperties();
    QCOMPARE(properties.value(QStringLiteral("player")).value<QObject *>(), working.player());
    QCOMPARE(properties.value(QStringLiteral("startUp")).value<QObject *>(), working.startUp());
    QTRY_VERIFY_WITH_TIMEOUT(working.startUp()->finished(), 20000);
    QVERIFY(!working.startUp()->failure());
    QVERIFY(App::isInitialized());
    QCOMPARE(working.startUp()->preferences(), &App::preferences());
    QCOMPARE(working.startUp()->channels(), &App::channels());
    QVERIFY(App::channels().isEmpty());
    QVERIFY(working.startUp()->clientAddressValue().isNull());
}

QTEST_GUILESS_MAIN(TestVistaroState)
#include "tst_vistaro_state.moc"
