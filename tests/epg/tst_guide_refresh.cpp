#include "epg/channel_refill.h"
#include "epg/epg_provider.h"
#include "epg/guide_refresh.h"
#include "epg_test_support.h"
#include "fake_media_player.h"
#include "test_certificates.h"
#include "test_data.h"
#include "test_guide_server.h"
#include "widgets/controls/channel_navigation.h"
#include "widgets/controls/program_lines.h"
#include "widgets/guide/guide_state.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using Response = TestGuideServer::Response;
using Delivery = TestGuideServer::Delivery;
Q_DECLARE_METATYPE(Response)

namespace {
// The refreshes' clock: their plans count from here, whatever the time is.
const QDateTime now = QDateTime(QDate(2030, 6, 1), QTime(20, 0));

struct GuideChannel {
    int id;
    QString name;
    QString url;
    QString title;        // one programme, unless empty
    QDateTime stop = now; // of that programme, which starts an hour before now
};

QString localTime(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyyMMddHHmmss"));
}

QByteArray guide(const QList<GuideChannel> &channels)
{
    QString text = QStringLiteral("<?xml version=\"1.0\"?><tv>");
    for (const GuideChannel &channel : channels)
        text += QStringLiteral("<channel id=\"%1\"><display-name>%2</display-name><url>%3</url><icon/></channel>")
                    .arg(channel.id)
                    .arg(channel.name, channel.url);
    for (const GuideChannel &channel : channels)
        if (!channel.title.isEmpty())
            text += QStringLiteral("<programme start=\"%1\" stop=\"%2\" channel=\"%3\"><title>%4</title><desc>d</desc>"
                                   "</programme>")
                        .arg(localTime(channel.stop.addSecs(-3600)), localTime(channel.stop))
                        .arg(channel.id)
                        .arg(channel.title);
    return (text + QStringLiteral("</tv>")).toUtf8();
}

QString oldUrl(int id)
{
    return QStringLiteral("http://127.0.0.1:9/alt/%1.ts").arg(id);
}

QString newUrl(int id)
{
    return QStringLiteral("http://127.0.0.1:9/neu/%1.ts").arg(id);
}

// The start's guide: its programmes end now, so the first refresh is due
// after the shortest wait (`earliest`).
QByteArray startGuide(const QList<int> &ids)
{
    QList<GuideChannel> channels;
    for (int id : ids)
        channels.append({id, QStringLiteral("Alt %1").arg(id), oldUrl(id), QStringLiteral("Alt-Sendung %1").arg(id)});
    return guide(channels);
}

// A refreshed guide: new names and programmes, the same addresses, and
// programmes to the day after (no refresh is brought forward by it).
QByteArray refreshedGuide(const QList<int> &ids)
{
    QList<GuideChannel> channels;
    for (int id : ids)
        channels.append({id, QStringLiteral("Neu %1").arg(id), oldUrl(id), QStringLiteral("Neu-Sendung %1").arg(id),
                         now.addDays(1)});
    return guide(channels);
}

// Short waits: the first refresh soon after the start, the next ones not
// within the test unless it brings them closer.
GuideRefreshTimings shortTimings()
{
    return {1h, 50ms, 80ms};
}

// What the overlay's line of the current programme shows for `channel` at `at`.
QString currentTitle(const ChannelPtr &channel, const QDateTime &at = now.addSecs(-60))
{
    const std::optional<ProgramEntry> entry = ProgramLines::getCurrentProgramEntry(channel.get(), at);
    return entry ? entry->title : QString();
}
} // namespace

// The guide downloaded again while the program runs, against an HTTPS guide
// server on 127.0.0.1: what the refresh changes in the one channel list,
// the stored order and the playing channel, and what it leaves alone.
class TestGuideRefresh : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void refreshWhilePlaying_data();
    void refreshWhilePlaying();
    void changedAddressPlaysOnUntilSwitched();
    void failedRefreshKeepsEverything_data();
    void failedRefreshKeepsEverything();
    void failuresInARowWaitLonger();
    void startWithoutChannelsIsTriedAgainSoon();
    void coverageEndBringsRefreshForward_data();
    void coverageEndBringsRefreshForward();
    void demoSetIsNotRefreshed_data();
    void demoSetIsNotRefreshed();
    void openGuideKeepsItsFocus_data();
    void openGuideKeepsItsFocus();
    void neverTwoAtOnce();
    void endDuringRefresh();
    void refreshRunningAtExit(); // last: it leaves its refresh running

private:
    // The program's start, as the start-up does it: the first guide loaded
    // and put in the list.
    void startWith(QList<Response> responses, GuideTimings timings = {20000ms, 20ms})
    {
        m_server = std::make_unique<TestGuideServer>(m_certificates.certificate("localhost"), m_certificates.key("localhost"));
        QVERIFY(m_server->ready());
        m_server->script(std::move(responses));
        m_provider = std::make_unique<EpgProvider>(m_data->store(), GuideEndpoint{m_server->url(), m_certificates.caFile()},
                                                   timings);
        std::optional<LoadedGuide> loaded;
        m_provider->loadRemote([&loaded](LoadedGuide guide) { loaded = std::move(guide); });
        QVERIFY(QTest::qWaitFor([&loaded] { return loaded.has_value(); }, 30000));
        m_data->channels().replaceAll(std::move(loaded->channels));
    }

    std::unique_ptr<GuideRefresh> makeRefresh(GuideRefreshTimings timings = shortTimings())
    {
        EpgProvider *provider = m_provider.get();
        return std::make_unique<GuideRefresh>(
            m_data->channels(), [provider](std::function<void(LoadedGuide)> done) { provider->refreshRemote(std::move(done)); },
            timings, [] { return now; });
    }

    // Plays the stored last channel as the overlay does; no prepared
    // neighbours, so that the player sees every open.
    void startPlaying(qint64 lastChannel)
    {
        m_data->store().setInt(QStringLiteral("last_channel"), lastChannel);
        m_navigation = std::make_unique<ChannelNavigation>();
        ChannelPlayback playback;
        playback.preparedNeighbours = 0;
        m_navigation->start(m_data->channels(), m_data->store(), m_player, std::move(playback));
    }

    // What a refresh ended with, seen when it ended: a short wait planned
    // then may be over by the time the test looks.
    struct Outcome {
        bool replaced = false;
        std::optional<std::chrono::milliseconds> plannedIn;
    };

    // Waits for the next refresh to end.
    Outcome nextOutcome(GuideRefresh &refresh)
    {
        std::optional<Outcome> outcome;
        const QMetaObject::Connection connection = connect(&refresh, &GuideRefresh::finished, this, [&](bool replaced) {
            if (!outcome)
                outcome = Outcome{replaced, refresh.plannedIn()};
        });
        const bool ended = QTest::qWaitFor([&] { return outcome.has_value(); }, 30000);
        disconnect(connection);
        if (!ended)
            qFatal("no refresh ended");
        return *outcome;
    }
    // Whether the next refresh replaced the channels.
    bool nextRefresh(GuideRefresh &refresh) { return nextOutcome(refresh).replaced; }

    TestCertificates m_certificates;
    std::unique_ptr<TestData> m_data;
    std::unique_ptr<TestGuideServer> m_server;
    std::unique_ptr<EpgProvider> m_provider;
    FakeMediaPlayer m_player;
    std::unique_ptr<ChannelNavigation> m_navigation;
    // The last test's, left running at the end.
    std::unique_ptr<TestData> m_dataAtExit;
    std::unique_ptr<TestGuideServer> m_serverAtExit;
    std::unique_ptr<EpgProvider> m_providerAtExit;
    std::unique_ptr<GuideRefresh> m_refreshAtExit;
};

void TestGuideRefresh::initTestCase()
{
    qRegisterMetaType<Response>();
    QVERIFY2(m_certificates.create(), qPrintable(m_certificates.error()));
}

void TestGuideRefresh::init()
{
    m_data = std::make_unique<TestData>();
    m_player.openedUrls.clear();
    m_player.stopCount = 0;
}

void TestGuideRefresh::cleanup()
{
    m_navigation.reset();
    m_provider.reset();
    m_server.reset();
    m_data.reset();
}

void TestGuideRefresh::refreshWhilePlaying_data()
{
    QTest::addColumn<QList<int>>("refreshed"); // the ids of the refreshed guide
    QTest::addColumn<QString>("orderAfter");
    QTest::addColumn<int>("numberAfter"); // of the playing channel 2; 0: not in the list
    QTest::addColumn<QString>("favouritesAfter");

    // Started with channels 1, 2, 3, reordered by the user to 3, 1, 2;
    // 3 and 2 marked as favourites.
    QTest::newRow("same channels") << QList<int>{1, 2, 3} << "[3,1,2]" << 3 << "[3,2]";
    QTest::newRow("a new channel appears") << QList<int>{4, 1, 2, 3} << "[3,1,2,4]" << 3 << "[3,2]";
    QTest::newRow("a channel leaves") << QList<int>{1, 2} << "[1,2]" << 2 << "[2]";
    QTest::newRow("the playing channel leaves") << QList<int>{1, 3} << "[3,1]" << 0 << "[3]";
}

// The same channel goes on without being opened again, whatever the new
// guide lists; the list and the stored order are the new guide's, in the
// user's order, repaired as at a start.
void TestGuideRefresh::refreshWhilePlaying()
{
    QFETCH(QList<int>, refreshed);
    QFETCH(QString, orderAfter);
    QFETCH(int, numberAfter);
    QFETCH(QString, favouritesAfter);

    startWith({{200, startGuide({1, 2, 3}), {}}, {200, refreshedGuide(refreshed), {}}});
    m_data->channels().move(2, 0); // 3, 1, 2, stored as the order editor does
    m_data->store().setString(QStringLiteral("channel_order"), QStringLiteral("[3,1,2]"));
    m_data->store().setString(QStringLiteral("favourite_channels"), QStringLiteral("[3,2]"));
    startPlaying(2);
    const ChannelPtr playing = m_navigation->currentChannel();
    QCOMPARE(playing->name, QStringLiteral("Alt 2"));
    QCOMPARE(m_player.openedUrls, QStringList{oldUrl(2)});
    QSignalSpy navigationChanged(m_navigation.get(), &ChannelNavigation::changed);
    const std::unique_ptr<GuideRefresh> refresh = makeRefresh();
    LogCapture log;

    refresh->start();
    QVERIFY(nextRefresh(*refresh));

    QCOMPARE(m_player.openedUrls, QStringList{oldUrl(2)});
    QCOMPARE(m_player.stopCount, 0);
    QCOMPARE(m_navigation->currentChannel(), playing);
    QCOMPARE(m_navigation->currentNumber(), numberAfter);
    QVERIFY(navigationChanged.count() >= 1);
    // The overlay's name and programme lines are read from the record.
    const bool listed = refreshed.contains(2);
    QCOMPARE(m_navigation->currentName(), listed ? QStringLiteral("Neu 2") : QStringLiteral("Alt 2"));
    QCOMPARE(currentTitle(playing, listed ? now.addDays(1).addSecs(-60) : now.addSecs(-60)),
             listed ? QStringLiteral("Neu-Sendung 2") : QStringLiteral("Alt-Sendung 2"));
    QCOMPARE(storedOrder(m_data->store()), orderAfter);
    QCOMPARE(m_data->store().getString(QStringLiteral("favourite_channels")).value_or(QString()), favouritesAfter);
    QStringList shown;
    for (const ChannelPtr &channel : m_data->channels().items()) {
        QCOMPARE(channel->name, QStringLiteral("Neu %1").arg(channel->id));
        shown << QString::number(channel->id);
    }
    QCOMPARE(QStringLiteral("[%1]").arg(shown.join(u',')), orderAfter);
    QCOMPARE(log.records.filter(QStringLiteral("EPG-download finished")).size(), 1);
    QCOMPARE(log.records.filter(QStringLiteral("[epg-refresh] Guide refreshed: %1 channels, next refresh in 60 min")
                                    .arg(refreshed.size())).size(),
             1);
    // Up goes on from where the playing channel is, or from the first.
    m_navigation->nextChannel();
    const int next = numberAfter == 0 || numberAfter == int(refreshed.size()) ? 1 : numberAfter + 1;
    QCOMPARE(m_navigation->currentNumber(), next);
    QCOMPARE(m_player.openedUrls.last(), oldUrl(m_data->channels().at(next - 1)->id));
}

// A channel whose address changed plays its old stream until it is
// switched to again, then the new one.
void TestGuideRefresh::changedAddressPlaysOnUntilSwitched()
{
    const QByteArray moved = guide({{1, QStringLiteral("Eins"), oldUrl(1), {}},
                                    {2, QStringLiteral("Zwei"), newUrl(2), QStringLiteral("Neu-Sendung 2"), now.addDays(1)}});
    startWith({{200, startGuide({1, 2}), {}}, {200, moved, {}}});
    startPlaying(2);
    const std::unique_ptr<GuideRefresh> refresh = makeRefresh();

    refresh->start();
    QVERIFY(nextRefresh(*refresh));

    QCOMPARE(m_player.openedUrls, QStringList{oldUrl(2)});
    QCOMPARE(m_navigation->currentChannel()->url, newUrl(2));
    m_navigation->previousChannel();
    m_navigation->nextChannel();
    QCOMPARE(m_player.openedUrls, (QStringList{oldUrl(2), oldUrl(1), newUrl(2)}));
}

void TestGuideRefresh::failedRefreshKeepsEverything_data()
{
    QTest::addColumn<QList<Response>>("failing"); // what the server answers the failing refresh
    QTest::addColumn<QString>("failure");         // a line of the load's failure

    QTest::newRow("no guide: three empty answers")
        << QList<Response>{{200, {}, {}}, {200, {}, {}}, {200, {}, {}}} << "the text is empty";
    QTest::newRow("the server's error page")
        << QList<Response>{{503, "<html><body><h1>503 Service Unavailable</h1></body></html>", {}}} << "";
    QTest::newRow("a guide without channels")
        << QList<Response>{{200, "<?xml version=\"1.0\"?><tv></tv>", {}}} << "The guide lists no channels";
    QTest::newRow("not a guide")
        << QList<Response>{{200, "<tv><channel id=\"1\">", {}}} << "";
}

// The list (its records and their content), the stored order and the
// playing channel stay as they were, and the refresh is tried again after
// the back-off, when it succeeds.
void TestGuideRefresh::failedRefreshKeepsEverything()
{
    QFETCH(QList<Response>, failing);
    QFETCH(QString, failure);

    QList<Response> responses{{200, startGuide({1, 2, 3}), {}}};
    responses += failing;
    responses.append({200, refreshedGuide({1, 2}), {}});
    startWith(responses);
    m_data->store().setString(QStringLiteral("channel_order"), QStringLiteral("[2,3,1]"));
    m_data->channels().move(1, 0);
    m_data->channels().move(2, 1); // 2, 3, 1
    startPlaying(3);
    const Channels before = m_data->channels().items();
    const std::unique_ptr<GuideRefresh> refresh = makeRefresh();
    QSignalSpy reset(&m_data->channels(), &QAbstractItemModel::modelReset);
    LogCapture log;

    refresh->start();
    const Outcome failed = nextOutcome(*refresh);

    QVERIFY(!failed.replaced);
    QCOMPARE(failed.plannedIn, std::optional(80ms));
    QCOMPARE(reset.count(), 0);
    QCOMPARE(m_data->channels().items(), before);
    QCOMPARE(before.at(0)->name, QStringLiteral("Alt 2"));
    QCOMPARE(currentTitle(before.at(0)), QStringLiteral("Alt-Sendung 2"));
    QCOMPARE(storedOrder(m_data->store()), QStringLiteral("[2,3,1]"));
    QCOMPARE(m_player.openedUrls, QStringList{oldUrl(3)});
    QCOMPARE(m_navigation->currentNumber(), 2);
    QVERIFY(log.records.contains(QStringLiteral("[epg-receiver] Failed loading EPG-Data")));
    if (!failure.isEmpty())
        QVERIFY2(log.debugLines.filter(failure).size() == 1, qPrintable(log.debugLines.join(u'\n')));
    QCOMPARE(log.records.filter(QStringLiteral("[epg-refresh] Guide refresh failed: keeping the 3 channels shown")).size(), 1);

    QVERIFY(nextRefresh(*refresh));
    QCOMPARE(m_data->channels().size(), 2);
    QCOMPARE(storedOrder(m_data->store()), QStringLiteral("[2,1]"));
    QCOMPARE(refresh->plannedIn(), std::optional(std::chrono::milliseconds(1h)));
}

// The back-off doubles with each failed refresh in a row, up to the
// interval, and starts again after a success.
void TestGuideRefresh::failuresInARowWaitLonger()
{
    GuideRefreshSchedule schedule({1000ms, 10ms, 150ms});
    QList<std::chrono::milliseconds> waits;
    for (int i = 0; i < 5; ++i)
        waits.append(schedule.afterFailure());
    QCOMPARE(waits, (QList<std::chrono::milliseconds>{150ms, 300ms, 600ms, 1000ms, 1000ms}));
    schedule.afterGuide(std::nullopt, now);
    QCOMPARE(schedule.afterFailure(), 150ms);
}

// A start that found no channels (the server was down) is tried again
// after the back-off, not after the interval, and the channels come.
void TestGuideRefresh::startWithoutChannelsIsTriedAgainSoon()
{
    startWith({{200, {}, {}}, {200, {}, {}}, {200, {}, {}}, {200, refreshedGuide({1, 2}), {}}});
    QVERIFY(m_data->channels().isEmpty());
    const std::unique_ptr<GuideRefresh> refresh = makeRefresh();

    refresh->start();
    QCOMPARE(refresh->plannedIn(), std::optional(80ms));
    QVERIFY(nextRefresh(*refresh));

    QCOMPARE(m_data->channels().size(), 2);
    QCOMPARE(storedOrder(m_data->store()), QStringLiteral("[1,2]"));
}

void TestGuideRefresh::coverageEndBringsRefreshForward_data()
{
    QTest::addColumn<QByteArray>("startGuide");
    QTest::addColumn<qint64>("plannedMs"); // interval 2 h, earliest 10 min

    const auto endingIn = [](qint64 seconds) {
        return guide({{1, QStringLiteral("Eins"), oldUrl(1), QStringLiteral("S"), now.addSecs(seconds)}});
    };
    QTest::newRow("no programmes: the interval") << guide({{1, QStringLiteral("Eins"), oldUrl(1), {}}}) << qint64(2 * 3600'000);
    QTest::newRow("ends after the interval") << endingIn(5 * 3600) << qint64(2 * 3600'000);
    QTest::newRow("ends within the interval") << endingIn(3600) << qint64(3600'000);
    QTest::newRow("ends within the shortest wait") << endingIn(60) << qint64(600'000);
    QTest::newRow("has ended") << endingIn(-7200) << qint64(600'000);
    // The latest stop of all, not that of the first or last channel.
    QTest::newRow("the latest of all channels")
        << guide({{1, QStringLiteral("Eins"), oldUrl(1), QStringLiteral("S"), now.addSecs(60)},
                  {2, QStringLiteral("Zwei"), oldUrl(2), QStringLiteral("S"), now.addSecs(5400)},
                  {3, QStringLiteral("Drei"), oldUrl(3), QStringLiteral("S"), now.addSecs(1800)}})
        << qint64(5400'000);
}

// The plan after the start's guide, and after a refreshed one.
void TestGuideRefresh::coverageEndBringsRefreshForward()
{
    QFETCH(QByteArray, startGuide);
    QFETCH(qint64, plannedMs);

    startWith({{200, startGuide, {}}});
    const std::unique_ptr<GuideRefresh> atStart = makeRefresh({2h, 10min, 15min});
    atStart->start();
    QCOMPARE(atStart->plannedIn(), std::optional(std::chrono::milliseconds(plannedMs)));

    // The same guide again, from a refresh.
    atStart->refreshNow();
    QCOMPARE(atStart->plannedIn(), std::nullopt);
    QVERIFY(nextRefresh(*atStart));
    QCOMPARE(atStart->plannedIn(), std::optional(std::chrono::milliseconds(plannedMs)));
    QCOMPARE(m_server->requests(), 2);
}

void TestGuideRefresh::demoSetIsNotRefreshed_data()
{
    QTest::addColumn<bool>("duringRefresh");
    QTest::newRow("shown before the refresh is due") << false;
    QTest::newRow("shown while the refresh downloads") << true;
}

// The demo set is not the guide: it is neither downloaded for nor replaced.
void TestGuideRefresh::demoSetIsNotRefreshed()
{
    QFETCH(bool, duringRefresh);

    startWith({{200, startGuide({1}), {}}, {200, refreshedGuide({1, 2}), {}}});
    const std::unique_ptr<GuideRefresh> refresh = makeRefresh();
    const auto showDemo = [this] {
        m_data->channels().replaceAll(EpgProvider::loadTestData(), ChannelList::Origin::Demo);
    };
    if (duringRefresh)
        connect(refresh.get(), &GuideRefresh::started, this, showDemo);
    else
        showDemo();
    const Channels demo = duringRefresh ? Channels() : m_data->channels().items();

    refresh->start();
    QVERIFY(!nextRefresh(*refresh));

    QVERIFY(m_data->channels().isDemo());
    QCOMPARE(m_data->channels().size(), 15);
    if (!duringRefresh)
        QCOMPARE(m_data->channels().items(), demo);
    QCOMPARE(m_server->requests(), duringRefresh ? 2 : 1);
    QCOMPARE(refresh->plannedIn(), std::optional(std::chrono::milliseconds(1h)));
}

void TestGuideRefresh::openGuideKeepsItsFocus_data()
{
    QTest::addColumn<int>("focusedId");
    QTest::addColumn<QList<int>>("refreshed");
    QTest::addColumn<int>("rowAfter");
    QTest::addColumn<QString>("titleAfter");

    // Channels 1, 2, 3, 4 before.
    QTest::newRow("the same rows") << 2 << QList<int>{1, 2, 3, 4} << 1 << "Neu-Sendung 2";
    QTest::newRow("a channel before it leaves") << 3 << QList<int>{2, 3, 4} << 1 << "Neu-Sendung 3";
    QTest::newRow("a channel after it leaves") << 1 << QList<int>{1, 3, 4} << 0 << "Neu-Sendung 1";
    QTest::newRow("it leaves: the row stays") << 2 << QList<int>{1, 3, 4} << 1 << "Neu-Sendung 3";
    QTest::newRow("it leaves, the last row") << 4 << QList<int>{1, 2} << 1 << "Neu-Sendung 2";
}

// An open guide view stays on the focused channel where it is still listed,
// shows its new programme at the focused time, and reads nothing of the
// old programmes while the list is refilled.
void TestGuideRefresh::openGuideKeepsItsFocus()
{
    QFETCH(int, focusedId);
    QFETCH(QList<int>, refreshed);
    QFETCH(int, rowAfter);
    QFETCH(QString, titleAfter);

    const auto channels = [](const QList<int> &ids, const QString &kind, const QDateTime &from) {
        Channels made;
        for (int id : ids) {
            auto channel = std::make_shared<Channel>(Channel{id, kind + QString::number(id), oldUrl(id), {}});
            // Programmes of different lengths, so that the old index finds another one.
            for (int i = 0; i < 2 * (id + 1); ++i)
                channel->programs.append({kind + QStringLiteral("-Sendung %1").arg(id), from.addSecs(i * 1800 / id),
                                          from.addSecs((i + 1) * 1800 / id), {}});
            made.append(channel);
        }
        return made;
    };
    ChannelList &list = m_data->channels();
    list.replaceAll(channels({1, 2, 3, 4}, QStringLiteral("Alt"), now.addSecs(-3600)));
    GuideState state;
    state.setChannels(&list);
    state.open(focusedId - 1, now);
    QCOMPARE(state.focusedTitle(), QStringLiteral("Alt-Sendung %1").arg(focusedId));
    QStringList duringRefill;
    connect(&list, &QAbstractItemModel::modelReset, this, [&] { duringRefill << state.focusedTitle(); });

    const Channels released = ChannelRefill::replaceKeepingRecords(list, channels(refreshed, QStringLiteral("Neu"), now.addSecs(-600)));

    QCOMPARE(duringRefill, QStringList{QStringLiteral("Keine Sendungsinformationen")});
    QCOMPARE(state.focusedRow(), rowAfter);
    QCOMPARE(state.focusedTitle(), titleAfter);
    QCOMPARE(state.focusedTime(), now);
}

// A refresh that takes longer than the interval is not joined by a second,
// neither by the timer nor when asked for one.
void TestGuideRefresh::neverTwoAtOnce()
{
    // Each try of the refresh meets a server that never answers: three
    // tries of 300 ms.
    startWith({{200, startGuide({1}), {}}, {200, {}, {}, Delivery::Silent}}, {300ms, 20ms});
    const Channels before = m_data->channels().items();
    // Due at once, and then every 20 ms.
    const std::unique_ptr<GuideRefresh> refresh = makeRefresh({20ms, 0ms, 20ms});
    QSignalSpy started(refresh.get(), &GuideRefresh::started);

    refresh->start();
    QVERIFY(started.wait(10000));
    QVERIFY(refresh->running());
    QCOMPARE(refresh->plannedIn(), std::nullopt);
    refresh->refreshNow();
    QTest::qWait(200); // many intervals
    QCOMPARE(started.count(), 1);
    int startedAtEnd = 0, connectionsAtEnd = 0;
    connect(refresh.get(), &GuideRefresh::finished, this, [&] {
        startedAtEnd = int(started.count());
        connectionsAtEnd = m_server->connections();
    });
    const Outcome outcome = nextOutcome(*refresh);

    QVERIFY(!outcome.replaced);
    QCOMPARE(startedAtEnd, 1);
    QCOMPARE(connectionsAtEnd, 1 + 3);
    QCOMPARE(outcome.plannedIn, std::optional(20ms));
    QCOMPARE(m_data->channels().items(), before);
}

// A refresh whose owner goes while it downloads delivers nothing: the list
// stays as it was.
void TestGuideRefresh::endDuringRefresh()
{
    startWith({{200, startGuide({1, 2}), {}}, {200, refreshedGuide({3}), {}, Delivery::Drip}});
    const Channels before = m_data->channels().items();
    std::unique_ptr<GuideRefresh> refresh = makeRefresh({20ms, 0ms, 20ms});
    QSignalSpy started(refresh.get(), &GuideRefresh::started);
    refresh->start();
    QVERIFY(started.wait(10000));
    QTRY_COMPARE(m_server->requests(), 2);

    refresh.reset();
    m_provider.reset();
    QTest::qWait(TestGuideServer::dripInterval * 3);

    QCOMPARE(m_data->channels().items(), before);
    QCOMPARE(before.at(0)->name, QStringLiteral("Alt 1"));
}

// The program ends while a refresh downloads: its worker thread is told to
// quit with the application, no crash, nothing leaked (the sanitizer build
// checks).
void TestGuideRefresh::refreshRunningAtExit()
{
    startWith({{200, startGuide({1}), {}}, {200, QByteArray(4096, ' '), {}, Delivery::Drip}});
    m_dataAtExit = std::move(m_data);
    m_serverAtExit = std::move(m_server);
    m_providerAtExit = std::move(m_provider);
    EpgProvider *provider = m_providerAtExit.get();
    m_refreshAtExit = std::make_unique<GuideRefresh>(
        m_dataAtExit->channels(), [provider](std::function<void(LoadedGuide)> done) { provider->refreshRemote(std::move(done)); },
        GuideRefreshTimings{20ms, 0ms, 20ms}, [] { return now; });
    m_refreshAtExit->start();
    QTRY_COMPARE(m_serverAtExit->requests(), 2);
    QVERIFY(m_refreshAtExit->running());
}

QTEST_GUILESS_MAIN(TestGuideRefresh)
#include "tst_guide_refresh.moc"
