/*
 * Checks that App's accessors throw AppStateError until their object is set, that a second object
 * is refused, and that SavedOrder writes channel ids as a JSON array in text form under
 * channel_order. The tests share one temporary folder and the static state behind App, so App is
 * reset before and after each of them. openStore() gives a new store on that folder, which App
 * then takes over.
 */
#include "globals/app.h"
#include "store/preference_store.h"
#include "epg/saved_order.h"

#include <QTemporaryDir>
#include <QTest>

#include <limits>

// The process-wide members are set once, and the channel order is stored in
// its compact JSON form.
class TestAppState : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void readingBeforeSetThrows();
    void preferencesAreSetOnce();
    void channelsAreSetOnce();
    void storedOrderIsCompactIds_data();
    void storedOrderIsCompactIds();

private:
    std::unique_ptr<PreferenceStore> openStore();
    QTemporaryDir m_directory;
};

// A store that cannot be opened aborts the run through qFatal, so callers use the result without a
// null check.
std::unique_ptr<PreferenceStore> TestAppState::openStore()
{
    auto opened = PreferenceStore::open(m_directory.path());
    if (!opened.store)
        qFatal("%s", qPrintable(opened.error));
    return std::move(opened.store);
}

void TestAppState::init()
{
    App::resetForTests();
}

void TestAppState::cleanup()
{
    App::resetForTests();
}

void TestAppState::readingBeforeSetThrows()
{
    QVERIFY(!App::isInitialized());
    QVERIFY_THROWS_EXCEPTION(AppStateError, App::preferences());
    QVERIFY_THROWS_EXCEPTION(AppStateError, App::channels());

    // With one of the two members set, the other must still throw and isInitialized() must stay
    // false.
    App::setPreferences(openStore());
    QVERIFY_THROWS_EXCEPTION(AppStateError, App::channels());
    QVERIFY(!App::isInitialized());
}

void TestAppState::preferencesAreSetOnce()
{
    auto first = openStore();
    // Taken before the move, because first is null afterwards. The address shows later that App
    // holds this very object.
    PreferenceStore *firstStore = first.get();
    App::setPreferences(std::move(first));
    QCOMPARE(&App::preferences(), firstStore);

    QVERIFY_THROWS_EXCEPTION(AppStateError, App::setPreferences(openStore()));
    QCOMPARE(&App::preferences(), firstStore);
}

void TestAppState::channelsAreSetOnce()
{
    auto first = std::make_unique<ChannelList>();
    ChannelList *firstList = first.get();
    App::setChannels(std::move(first));
    QCOMPARE(&App::channels(), firstList);

    QVERIFY_THROWS_EXCEPTION(AppStateError, App::setChannels(std::make_unique<ChannelList>()));
    QCOMPARE(&App::channels(), firstList);
}

void TestAppState::storedOrderIsCompactIds_data()
{
    QTest::addColumn<QList<qint64>>("ids");
    QTest::addColumn<QString>("stored");

    QTest::newRow("ids in list order, -1 with its sign") << QList<qint64>{12, -1, 7} << "[12,-1,7]";
    QTest::newRow("no channels") << QList<qint64>{} << "[]";
    QTest::newRow("an id twice is written twice") << QList<qint64>{5, 3, 5} << "[5,3,5]";
    // The largest value needs 63 bits and a double holds 53 exactly, so a detour through JSON
    // numbers held as doubles would change it.
    QTest::newRow("64-bit limits")
        << QList<qint64>{std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min(), 0}
        << "[9223372036854775807,-9223372036854775808,0]";
}

void TestAppState::storedOrderIsCompactIds()
{
    QFETCH(QList<qint64>, ids);
    QFETCH(QString, stored);
    App::setPreferences(openStore());

    Channels channels;
    for (qint64 id : ids)
        channels.append(std::make_shared<Channel>(Channel{id, QStringLiteral("Channel %1").arg(id), {}, {}}));
    SavedOrder::store(channels);

    // Readable at once, as text, and unchanged after a restart.
    QCOMPARE(App::preferences().get("channel_order"), PreferenceStore::Value(stored));
    // The first store has to be gone before openStore() reads the folder again, so the value
    // compared next comes from the file.
    App::resetForTests();
    QCOMPARE(openStore()->getString("channel_order"), stored);
}

QTEST_GUILESS_MAIN(TestAppState)
#include "tst_app_state.moc"
