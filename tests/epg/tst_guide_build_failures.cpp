// Failures while the guide's channels and programmes are built, on the
// reading thread and on the worker threads: memory running out at any
// allocation, a build that throws what nobody expects, and which failure
// counts when several channels fail. A load either fails, as a bad guide
// does, or gives the whole guide; the process never aborts and never reads
// memory that was freed.
//
// This program replaces operator new and delete: an allocation fails with
// std::bad_alloc where a test asks for it, and freed memory is overwritten,
// so that a read after the free goes wrong at once instead of by chance.

#include "epg/epg_provider.h"
#include "epg/guide_error.h"
#include "epg/guide_parser.h"
#include "epg/guide_text.h"
#include "epg_test_support.h"
#include "test_data.h"

#include <QScopeGuard>
#include <QTest>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace OutOfMemory {
namespace {
thread_local long t_untilFailure = 0; // this thread's allocations up to the one that fails; 0: none fails
thread_local bool t_armedOthers = false; // this thread chose the failures of the others, not its own
std::atomic<long> g_othersUntilFailure{0}; // the same for all other threads; -1: every one fails
std::atomic<int> g_failures{0};

bool nextFails()
{
    if (t_untilFailure > 0 && --t_untilFailure == 0)
        return true;
    if (t_armedOthers)
        return false;
    long left = g_othersUntilFailure.load();
    if (left < 0)
        return true;
    while (left > 0 && !g_othersUntilFailure.compare_exchange_weak(left, left - 1)) {
    }
    return left == 1;
}
} // namespace

// The n-th allocation (from 1) that the calling thread makes from now on fails.
void failOnThisThread(long n)
{
    t_untilFailure = n;
}

// The n-th allocation that the other threads make from now on fails; -1:
// every one of theirs does.
void failOnOtherThreads(long n)
{
    t_armedOthers = true;
    g_othersUntilFailure = n;
}

void stop()
{
    t_untilFailure = 0;
    g_othersUntilFailure = 0;
    t_armedOthers = false;
}

// Allocations failed so far.
int failures()
{
    return g_failures;
}

void *allocate(std::size_t size)
{
    if (nextFails()) {
        ++g_failures;
        throw std::bad_alloc();
    }
    if (void *memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}

void release(void *memory) noexcept
{
    if (!memory)
        return;
    std::memset(memory, 0xA5, malloc_usable_size(memory));
    std::free(memory);
}
} // namespace OutOfMemory

// Every form that allocates with malloc (the sanitizer's own new and delete
// must not see memory from the other side).
void *operator new(std::size_t size)
{
    return OutOfMemory::allocate(size);
}
void *operator new[](std::size_t size)
{
    return OutOfMemory::allocate(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return OutOfMemory::allocate(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return operator new(size, std::nothrow);
}
void operator delete(void *memory) noexcept
{
    OutOfMemory::release(memory);
}
void operator delete[](void *memory) noexcept
{
    OutOfMemory::release(memory);
}
void operator delete(void *memory, std::size_t) noexcept
{
    OutOfMemory::release(memory);
}
void operator delete[](void *memory, std::size_t) noexcept
{
    OutOfMemory::release(memory);
}
void operator delete(void *memory, const std::nothrow_t &) noexcept
{
    OutOfMemory::release(memory);
}
void operator delete[](void *memory, const std::nothrow_t &) noexcept
{
    OutOfMemory::release(memory);
}

namespace {
// Thrown by a build that fails with what no one expects.
struct NotAStandardException {};

constexpr int channelCount = 70; // from 64 on, channels are built on two threads
constexpr int perChannel = 8;

// The index of programme p (from 0) of channel c (from 1) among the
// programmes of the guide below, which lists them channel after channel.
std::size_t programmeIndex(int c, int p)
{
    return std::size_t((c - 1) * perChannel + p);
}

// Channels 1 to 70 with eight half-hour programmes each, listed channel
// after channel, as guides do; the first programme of each channel in
// `badChannels` has a stop time that is no time.
GuideText guide(const QList<int> &badChannels = {})
{
    QString text = QStringLiteral("<?xml version=\"1.0\"?>\n<tv>\n");
    for (int c = 1; c <= channelCount; ++c)
        text += QStringLiteral("<channel id=\"%1\"><display-name>K%1</display-name><url>http://127.0.0.1/%1</url>"
                               "<icon/></channel>\n")
                    .arg(c);
    const QDateTime base(QDate(2024, 3, 1), QTime(6, 0));
    for (int c = 1; c <= channelCount; ++c) {
        for (int p = 0; p < perChannel; ++p) {
            const QString start = base.addSecs(p * 1800).toString(QStringLiteral("yyyyMMddHHmmss"));
            const QString stop = p == 0 && badChannels.contains(c)
                                     ? QStringLiteral("2024")
                                     : base.addSecs((p + 1) * 1800).toString(QStringLiteral("yyyyMMddHHmmss"));
            text += QStringLiteral("<programme channel=\"%1\" start=\"%2\" stop=\"%3\"><title>%1-%4</title>"
                                   "<desc>Sendung %4 auf K%1</desc></programme>\n")
                        .arg(c)
                        .arg(start, stop)
                        .arg(p);
        }
    }
    return GuideText::fromString(text + QStringLiteral("</tv>\n"));
}

QString failureOf(int channel)
{
    return QStringLiteral("failed: A programme of channel %1 has a bad stop time \"2024\"").arg(channel);
}

const QString outOfMemory = QStringLiteral("failed: std::bad_alloc");

// Every channel with its programmes, as text.
QString describe(const Channels &channels)
{
    QStringList lines;
    for (const ChannelPtr &channel : channels) {
        QStringList programmes;
        for (const ProgramEntry &entry : channel->programs)
            programmes << QStringLiteral("%1|%2|%3|%4").arg(entry.title, entry.descriptionText(),
                                                            entry.start.toString(Qt::ISODate),
                                                            entry.stop.toString(Qt::ISODate));
        lines << QStringLiteral("%1 %2 %3: %4").arg(channel->id).arg(channel->name, channel->url,
                                                     programmes.join(u' '));
    }
    return lines.join(u'\n');
}

// What a parse comes to: the guide as text, or "failed: <what>". `arm`
// chooses the failures right before the parse; they end with it.
template <typename Arm>
QString parseWith(const GuideText &text, const GuideParseOptions &options, Arm arm)
{
    Channels channels;
    QString failure;
    arm();
    try {
        channels = parseGuide(text, options);
    } catch (const std::exception &error) {
        OutOfMemory::stop();
        failure = QStringLiteral("failed: ") + QString::fromUtf8(error.what());
    } catch (const NotAStandardException &) {
        OutOfMemory::stop();
        failure = QStringLiteral("failed: not a standard exception");
    }
    OutOfMemory::stop();
    return failure.isEmpty() ? describe(channels) : failure;
}

GuideParseOptions threads(unsigned programmeWorkers, bool channelHelper)
{
    GuideParseOptions options;
    options.programmeWorkers = programmeWorkers;
    options.channelHelper = channelHelper;
    return options;
}

// Where a hook makes a build fail.
enum class Place { ProgrammeWorker, ChannelHelper, ReadingThread };

bool onReadingThread(std::thread::id reader)
{
    return std::this_thread::get_id() == reader;
}
} // namespace
Q_DECLARE_METATYPE(GuideParseOptions)
Q_DECLARE_METATYPE(Place)

class TestGuideBuildFailures : public QObject {
    Q_OBJECT
private slots:
    void outOfMemoryOnTheReadingThread_data();
    void outOfMemoryOnTheReadingThread();
    void outOfMemoryOnWorkerThreads_data();
    void outOfMemoryOnWorkerThreads();
    void failureNotedAsMemoryRunsOut_data();
    void failureNotedAsMemoryRunsOut();
    void failuresOfAnyKind_data();
    void failuresOfAnyKind();
    void firstFailingChannelCounts_data();
    void firstFailingChannelCounts();
    void failedLoadKeepsTheStoredOrder();

private:
    // Options whose hook makes a build fail with what `fail` throws: at
    // `place`, the build of programme `index` on the programme worker, of
    // channel `index` (on the channel helper, unless the reading thread
    // comes to it first), or the reading thread's first channel while the
    // helper runs.
    GuideParseOptions failingAt(Place place, std::size_t index, std::function<void()> fail);
};

// Running out of memory at any of the reading thread's allocations, one
// after the other: the collected records, the runs handed to the workers,
// the index, the channels.
void TestGuideBuildFailures::outOfMemoryOnTheReadingThread_data()
{
    QTest::addColumn<GuideParseOptions>("options");
    QTest::addColumn<QList<int>>("badChannels");

    QTest::newRow("no worker threads") << threads(0, false) << QList<int>{};
    QTest::newRow("one programme worker") << threads(1, false) << QList<int>{};
    QTest::newRow("two programme workers and the channel helper") << threads(2, true) << QList<int>{};
    QTest::newRow("some channels fail, two programme workers and the channel helper")
        << threads(2, true) << QList<int>{1, 2, 3, 40, 69, 70};
}

void TestGuideBuildFailures::outOfMemoryOnTheReadingThread()
{
    QFETCH(GuideParseOptions, options);
    QFETCH(QList<int>, badChannels);
    const GuideText text = guide(badChannels);
    const QString whole = parseWith(text, options, [] {});
    QVERIFY(whole.startsWith(badChannels.isEmpty() ? QStringLiteral("1 K1") : failureOf(1)));
    for (long n = 1;; ++n) {
        const int failedBefore = OutOfMemory::failures();
        const QString outcome = parseWith(text, options, [n] { OutOfMemory::failOnThisThread(n); });
        if (OutOfMemory::failures() == failedBefore) { // the parse made fewer allocations
            QCOMPARE(outcome, whole);
            QVERIFY(n > 100);
            qInfo("each of %ld allocations failed once", n - 1);
            break;
        }
        QVERIFY2(outcome == whole || outcome == outOfMemory,
                 qPrintable(QStringLiteral("allocation %1: %2").arg(n).arg(outcome.left(300))));
    }
}

// The same on the worker threads: one programme worker alone makes its
// allocations in the same order each time; with another worker and the
// channel helper beside it the order changes from one parse to the next.
void TestGuideBuildFailures::outOfMemoryOnWorkerThreads_data()
{
    QTest::addColumn<GuideParseOptions>("options");

    QTest::newRow("one programme worker") << threads(1, false);
    QTest::newRow("two programme workers and the channel helper") << threads(2, true);
}

void TestGuideBuildFailures::outOfMemoryOnWorkerThreads()
{
    QFETCH(GuideParseOptions, options);
    const GuideText text = guide();
    const QString whole = parseWith(text, options, [] {});
    for (long n = 1;; ++n) {
        const int failedBefore = OutOfMemory::failures();
        const QString outcome = parseWith(text, options, [n] { OutOfMemory::failOnOtherThreads(n); });
        if (OutOfMemory::failures() == failedBefore) {
            QCOMPARE(outcome, whole);
            QVERIFY(n > 10);
            qInfo("each of %ld allocations failed once", n - 1);
            break;
        }
        QVERIFY2(outcome == whole || outcome == outOfMemory,
                 qPrintable(QStringLiteral("allocation %1: %2").arg(n).arg(outcome.left(300))));
    }
}

GuideParseOptions TestGuideBuildFailures::failingAt(Place place, std::size_t index, std::function<void()> fail)
{
    GuideParseOptions options = threads(place == Place::ProgrammeWorker ? 1 : 0, place != Place::ProgrammeWorker);
    const std::thread::id reader = std::this_thread::get_id();
    auto failed = std::make_shared<std::atomic<bool>>(false);
    auto waited = std::make_shared<std::atomic<bool>>(false);
    // The thread that is not to fail holds back at its first channel until
    // the failure has come, so that the other one gets to its channel.
    const auto holdBack = [failed, waited] {
        if (waited->exchange(true))
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!*failed && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    options.beforeBuild = [=](GuideBuildStep step, std::size_t i) {
        const bool reading = onReadingThread(reader);
        switch (place) {
        case Place::ProgrammeWorker:
            if (step != GuideBuildStep::Programme || i != index || reading)
                return;
            break;
        case Place::ChannelHelper:
            if (step != GuideBuildStep::Channel)
                return;
            if (reading && i != index)
                holdBack();
            if (i != index)
                return;
            break;
        case Place::ReadingThread:
            if (step != GuideBuildStep::Channel)
                return;
            if (!reading)
                holdBack();
            if (!reading || *failed)
                return;
            break;
        }
        *failed = true;
        fail();
    };
    return options;
}

// A build fails, and memory runs out just as the failure is noted: the
// load fails with the build's failure.
void TestGuideBuildFailures::failureNotedAsMemoryRunsOut_data()
{
    QTest::addColumn<Place>("place");
    QTest::addColumn<int>("index");

    QTest::newRow("a programme on the programme worker") << Place::ProgrammeWorker
                                                         << int(programmeIndex(30, 3));
    QTest::newRow("a channel on the channel helper") << Place::ChannelHelper << 20;
    QTest::newRow("a channel on the reading thread beside the helper") << Place::ReadingThread
                                                                       << 0;
}

void TestGuideBuildFailures::failureNotedAsMemoryRunsOut()
{
    QFETCH(Place, place);
    QFETCH(int, index);
    const QString why = QStringLiteral("a failure whose description is longer than a short string");
    const GuideParseOptions options = failingAt(place, std::size_t(index), [why] {
        const GuideError failure(why.toStdString());
        OutOfMemory::failOnThisThread(1); // the next allocation of this thread
        throw failure;
    });
    QCOMPARE(parseWith(guide(), options, [] {}), QStringLiteral("failed: ") + why);
}

// A build that throws what is no std::exception fails the load with it.
void TestGuideBuildFailures::failuresOfAnyKind_data()
{
    QTest::addColumn<Place>("place");
    QTest::addColumn<int>("index");

    QTest::newRow("on the programme worker") << Place::ProgrammeWorker
                                             << int(programmeIndex(12, 0));
    QTest::newRow("on the channel helper") << Place::ChannelHelper << 33;
    QTest::newRow("on the reading thread beside the helper") << Place::ReadingThread << 0;
}

void TestGuideBuildFailures::failuresOfAnyKind()
{
    QFETCH(Place, place);
    QFETCH(int, index);
    const GuideParseOptions options = failingAt(place, std::size_t(index), [] { throw NotAStandardException(); });
    QCOMPARE(parseWith(guide(), options, [] {}), QStringLiteral("failed: not a standard exception"));
}

// Memory running out in a worker's build counts where the build was: the
// failure of the first failing channel in document order fails the load.
void TestGuideBuildFailures::firstFailingChannelCounts_data()
{
    QTest::addColumn<Place>("place");
    QTest::addColumn<int>("index");
    QTest::addColumn<QList<int>>("badChannels");
    QTest::addColumn<QString>("expected");

    QTest::newRow("the programme worker's, before a bad programme")
        << Place::ProgrammeWorker << int(programmeIndex(20, 5)) << QList<int>{21, 50}
        << outOfMemory;
    QTest::newRow("the programme worker's, after a bad programme")
        << Place::ProgrammeWorker << int(programmeIndex(20, 5)) << QList<int>{19, 50}
        << failureOf(19);
    QTest::newRow("the channel helper's, before a bad programme")
        << Place::ChannelHelper << 20 << QList<int>{22, 60} << outOfMemory;
    QTest::newRow("the channel helper's, after a bad programme")
        << Place::ChannelHelper << 20 << QList<int>{20, 60} << failureOf(20);
}

void TestGuideBuildFailures::firstFailingChannelCounts()
{
    QFETCH(Place, place);
    QFETCH(int, index);
    QFETCH(QList<int>, badChannels);
    QFETCH(QString, expected);
    const GuideParseOptions options = failingAt(place, std::size_t(index), [] { throw std::bad_alloc(); });
    QCOMPARE(parseWith(guide(badChannels), options, [] {}), expected);
}

// The program's own load, with the machine's threads, all of whose
// allocations fail: it fails as a bad guide does, and the channel order
// stored before stays.
void TestGuideBuildFailures::failedLoadKeepsTheStoredOrder()
{
    const GuideParseOptions machine;
    if (machine.programmeWorkers == 0 && !machine.channelHelper)
        QSKIP("this machine builds the guide on the reading thread alone");
    TestData data;
    data.store().setString("channel_order", "[70,1]");
    data.store().flush(); // its writer is one of the other threads
    EpgProvider provider(data.store());
    const GuideText text = guide();
    {
        OutOfMemory::failOnOtherThreads(-1);
        const auto stop = qScopeGuard([] { OutOfMemory::stop(); });
        QVERIFY_THROWS_EXCEPTION(std::exception, provider.load(text));
    }
    QCOMPARE(storedOrder(data.store()), QStringLiteral("[70,1]"));
    QCOMPARE(provider.load(text).first()->id, 70);
}

QTEST_GUILESS_MAIN(TestGuideBuildFailures)
#include "tst_guide_build_failures.moc"
