#include "epg/epg_provider.h"
#include "fake_media_player.h"
#include "globals/app.h"
#include "shell/vistaro_state.h"
#include "store/preference_store.h"

#include <QLoggingCategory>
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

// The root component's state: start-up operation, player notifications,
// equalizer and teardown, with a fake player and an unreachable guide.
class TestVistaroState : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startsLoadingThenReadyWithoutChannels();
    void channelListChangesReachTheHomeScreen();
    void storeThatCannotOpenShowsItsFailure();
    void startAppliesTheEqualizerOnce();
    void teardownStopsPlaybackAndSaysGoodbye();

private:
    VistaroState *createState();

    QTemporaryDir m_dataHome;
    RecordingPlayer *m_player = nullptr;
    std::unique_ptr<VistaroState> m_state;
};

void TestVistaroState::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("vistaro.*=true"));
    const quint16 port = closedPort();
    VistaroState::setProviderFactory([port] {
        GuideEndpoint endpoint{QUrl(QStringLiteral("https://127.0.0.1:%1/iptv/epg").arg(port)), {}};
        return std::make_shared<EpgProvider>(endpoint, GuideTimings{std::chrono::seconds(5), std::chrono::milliseconds(1)});
    });
    VistaroState::setPlayerFactory([this](QObject *parent) {
        m_player = new RecordingPlayer(parent);
        return m_player;
    });
}

void TestVistaroState::init()
{
    App::resetForTests();
    qputenv("XDG_DATA_HOME", m_dataHome.path().toLocal8Bit());
    g_messages.clear();
}

void TestVistaroState::cleanup()
{
    // A start-up still running would set the members during the next test.
    if (m_state)
        QTRY_VERIFY_WITH_TIMEOUT(m_state->screen() != VistaroState::Screen::Loading, 20000);
    m_state.reset();
    App::resetForTests();
}

VistaroState *TestVistaroState::createState()
{
    m_state = std::make_unique<VistaroState>();
    m_state->componentComplete();
    return m_state.get();
}

void TestVistaroState::startsLoadingThenReadyWithoutChannels()
{
    VistaroState *state = createState();
    QCOMPARE(state->player(), m_player);
    QCOMPARE(state->screen(), VistaroState::Screen::Loading);

    QTRY_COMPARE_WITH_TIMEOUT(state->screen(), VistaroState::Screen::NoChannels, 20000);
    QVERIFY(state->failureText().isEmpty());
    QVERIFY(App::channels().isEmpty());
}

void TestVistaroState::channelListChangesReachTheHomeScreen()
{
    VistaroState *state = createState();
    QTRY_COMPARE_WITH_TIMEOUT(state->screen(), VistaroState::Screen::NoChannels, 20000);
    QSignalSpy changed(state, &VistaroState::homeScreenChanged);

    App::channels().replaceAll({std::make_shared<Channel>(Channel{1, QStringLiteral("Eins"), QStringLiteral("http://127.0.0.1:1/"), {}})});
    QCOMPARE(changed.count(), 1);
    QCOMPARE(state->screen(), VistaroState::Screen::Playing);

    // Playing is latched: the video surface stays, even for an empty list.
    App::channels().replaceAll({});
    QCOMPARE(changed.count(), 1);
    QCOMPARE(state->screen(), VistaroState::Screen::Playing);
}

void TestVistaroState::storeThatCannotOpenShowsItsFailure()
{
    // The data directory lies below a plain file, so the store cannot be made.
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("XDG_DATA_HOME", blocker.fileName().toLocal8Bit() + "/data");

    VistaroState *state = createState();
    QTRY_COMPARE(state->screen(), VistaroState::Screen::Failed);
    QVERIFY(!state->failureText().isEmpty());
    QVERIFY(!App::isInitialized());
}

void TestVistaroState::startAppliesTheEqualizerOnce()
{
    m_state = std::make_unique<VistaroState>();
    VistaroState *state = m_state.get();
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
    QTRY_COMPARE_WITH_TIMEOUT(state->screen(), VistaroState::Screen::NoChannels, 20000);
    QSignalSpy playerGone(m_player, &QObject::destroyed);

    const QtMessageHandler testHandler = qInstallMessageHandler(collectMessages);
    int stopsAtTeardown = -1;
    RecordingPlayer *player = m_player;
    QObject::connect(state, &QObject::destroyed, this, [&] { stopsAtTeardown = player->stopCount; });
    m_state.reset();
    qInstallMessageHandler(testHandler);

    QCOMPARE(stopsAtTeardown, 1);
    QCOMPARE(playerGone.count(), 1); // the state owned the player
    QVERIFY2(g_messages.contains(QStringLiteral("Exit :)")), qPrintable(g_messages.join(u'|')));
}

QTEST_GUILESS_MAIN(TestVistaroState)
#include "tst_vistaro_state.moc"
