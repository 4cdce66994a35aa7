/*
 * Takes the process-wide App holder through one successful init and, in a child process, one
 * failing init, then checks row by row how a channel order is stored. The executable starts itself
 * again with an extra option, main picks the role from it, and the lines the child prints go back
 * to the parent for comparison. The order rows use stores of their own in temporary folders and
 * leave the holder alone, so they do not depend on the init tests.
 */
#include "globals/app.h"
#include "store/preference_store.h"
#include "store/user_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <limits>

namespace {
const QString failingOpenOption = QStringLiteral("--init-with-unreachable-store");

// Ends the whole process through qFatal when the store cannot be opened, so callers use the result
// without a null check. The caller owns the store.
std::unique_ptr<PreferenceStore> openStore(const QString &directory)
{
    auto opened = PreferenceStore::open(directory);
    if (!opened.store)
        qFatal("%s", qPrintable(opened.error));
    return std::move(opened.store);
}

// Child mode: App::init with a store folder that cannot be made. Prints
// what it saw, one fact a line; the parent checks the lines.
int initWithUnreachableStore(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir directory;
    // A regular file cannot hold a folder, so a store path below this one cannot be created,
    // whatever rights the user running the test has.
    QFile blocker(directory.filePath(QStringLiteral("file")));
    if (!blocker.open(QIODevice::WriteOnly))
        return 2;
    bool loaderRan = false;
    // The outer optional tells whether the completion callback ran, the inner one whether it
    // carried a failure. A single level could not tell "not called" from "called without failure".
    std::optional<std::optional<QString>> result;
    App::init([&loaderRan](PreferenceStore &, std::function<void(LoadedGuide)>) { loaderRan = true; },
              [&result](std::optional<QString> failure) { result = std::move(failure); },
              blocker.fileName() + QStringLiteral("/store"));
    // Only AppStateError counts as the expected refusal; another exception type would leave the
    // lambda and end the child abnormally.
    const auto throws = [](auto read) {
        try {
            read();
        } catch (const AppStateError &) {
            return true;
        }
        return false;
    };
    // No event loop runs before this, so "completed 1" also shows that init reported the failure
    // before it returned. The checks on result go from outer to inner, since each dereference
    // needs the one before it.
    std::printf("completed %d\nfailure named %d\nloader ran %d\npreferences throws %d\nchannels throws %d\n",
                result.has_value(), result && *result && !(*result)->isEmpty(), loaderRan,
                throws([] { App::preferences(); }), throws([] { App::channels(); }));
    return 0;
}
} // namespace

// The process-wide holder: set once, by init, and the channel order stored
// in its compact JSON form.
class TestAppState : public QObject {
    Q_OBJECT

private slots:
    void initSetsMembersOnce();
    void initFailsWhenStoreCannotOpen();
    void storedOrderIsCompactIds_data();
    void storedOrderIsCompactIds();
};

// One run of the holder's life, in order: nothing can be read before init,
// init sets the store before it loads the guide and the channels after it,
// and neither can be set again.
void TestAppState::initSetsMembersOnce()
{
    QVERIFY(!App::isInitialized());
    QVERIFY_THROWS_EXCEPTION(AppStateError, App::preferences());
    QVERIFY_THROWS_EXCEPTION(AppStateError, App::channels());
    QCOMPARE(clientAddress(), std::nullopt);

    QTemporaryDir directory;
    PreferenceStore *loaderStore = nullptr;
    bool storeSetWhileLoading = false;
    bool channelsUnsetWhileLoading = false;
    std::function<void(LoadedGuide)> finishLoad;
    std::optional<std::optional<QString>> result;
    const auto channel = std::make_shared<Channel>(Channel{7, QStringLiteral("Sieben"), {}, {}});
    App::init(
        [&](PreferenceStore &store, std::function<void(LoadedGuide)> done) {
            loaderStore = &store;
            storeSetWhileLoading = &App::preferences() == &store;
            channelsUnsetWhileLoading = !App::isInitialized();
            // When channels() throws, the assignment after it is skipped and the flag keeps what
            // isInitialized() gave; a call that returns turns it false.
            try {
                App::channels();
                channelsUnsetWhileLoading = false;
            } catch (const AppStateError &) {
            }
            // Keeping the callback instead of calling it holds init between its two halves, so the
            // unfinished state can be checked after init has returned.
            finishLoad = std::move(done);
        },
        [&result](std::optional<QString> failure) { result = std::move(failure); }, directory.path());

    QVERIFY(loaderStore);
    QVERIFY(storeSetWhileLoading);
    QVERIFY(channelsUnsetWhileLoading);
    QVERIFY(!result); // waits for the guide
    finishLoad({{channel}, QStringLiteral("127.0.0.3")});

    QVERIFY(result);
    QCOMPARE(*result, std::nullopt); // no failure
    QVERIFY(App::isInitialized());
    QCOMPARE(&App::preferences(), loaderStore);
    QCOMPARE(App::channels().items(), Channels{channel});
    QCOMPARE(clientAddress(), QStringLiteral("127.0.0.3"));

    ChannelList *list = &App::channels();
    // The argument is a valid second store on the same folder, so the exception comes from the
    // holder already being set. The address compared next shows the first store was kept.
    QVERIFY_THROWS_EXCEPTION(AppStateError, App::setPreferences(openStore(directory.path())));
    QCOMPARE(&App::preferences(), loaderStore);
    QVERIFY_THROWS_EXCEPTION(AppStateError, App::setChannels(std::make_unique<ChannelList>()));
    QCOMPARE(&App::channels(), list);
}

// In a process of its own, as init runs once per process.
void TestAppState::initFailsWhenStoreCannotOpen()
{
    QProcess child;
    // The child's error output goes straight to the parent's, which keeps it visible and out of
    // the lines compared below.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {failingOpenOption});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    // The last printed line also ends in a newline; without SkipEmptyParts the split would add an
    // empty sixth entry.
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
             (QStringList{"completed 1", "failure named 1", "loader ran 0", "preferences throws 1",
                          "channels throws 1"}));
}

void TestAppState::storedOrderIsCompactIds_data()
{
    QTest::addColumn<QList<qint64>>("ids");
    QTest::addColumn<QString>("stored");

    QTest::newRow("ids in list order, -1 with its sign") << QList<qint64>{12, -1, 7} << "[12,-1,7]";
    QTest::newRow("no channels") << QList<qint64>{} << "[]";
    QTest::newRow("an id twice is written twice") << QList<qint64>{5, 3, 5} << "[5,3,5]";
    // These limits catch a detour through double, which cannot hold 9223372036854775807 and would
    // round it to 9223372036854775808.
    QTest::newRow("64-bit limits")
        << QList<qint64>{std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min(), 0}
        << "[9223372036854775807,-9223372036854775808,0]";
}

void TestAppState::storedOrderIsCompactIds()
{
    QFETCH(QList<qint64>, ids);
    QFETCH(QString, stored);
    QTemporaryDir directory;
    auto store = openStore(directory.path());

    Channels channels;
    for (qint64 id : ids)
        channels.append(std::make_shared<Channel>(Channel{id, QStringLiteral("Channel %1").arg(id), {}, {}}));
    UserSettings(*store).setChannelOrder(channelIds(channels));

    // Readable at once, as text, and unchanged after a restart.
    QCOMPARE(store->get("channel_order"), PreferenceStore::Value(stored));
    // The first store has to be closed before the folder is opened again, so that the text read
    // next comes from disk and not from the live object.
    store.reset();
    QCOMPARE(openStore(directory.path())->getString("channel_order"), stored);
}

int main(int argc, char **argv)
{
    // Decided before any application object exists, because the child mode creates its own and a
    // process may have only one. Other arguments pass on to QTest.
    if (argc == 2 && QString::fromLocal8Bit(argv[1]) == failingOpenOption)
        return initWithUnreachableStore(argc, argv);
    QCoreApplication application(argc, argv);
    TestAppState test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_state.moc"
