#include "platform/background_task.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {
const QString childOption = QStringLiteral("--exit-while-working");

// What one task reported, and on which threads. `arrived` is set last, so
// that the test may read the rest from its own thread once it is.
struct Report {
    QThread *workThread = nullptr;
    QThread *deliveryThread = nullptr;
    std::optional<int> result;
    std::optional<QString> failure;
    std::atomic<bool> arrived = false;
    bool delivered() const { return arrived; }
};

void runReporting(QObject *receiver, std::function<int()> work, const std::shared_ptr<Report> &report)
{
    BackgroundTask::run(
        receiver,
        [report, work] {
            report->workThread = QThread::currentThread();
            return work();
        },
        [report](int result) {
            report->deliveryThread = QThread::currentThread();
            report->result = result;
            report->arrived = true;
        },
        [report](const QString &failure) {
            report->deliveryThread = QThread::currentThread();
            report->failure = failure;
            report->arrived = true;
        });
}

// Child mode: a task whose work runs an event loop that nothing ends is
// still running when the application goes; the process must end anyway.
int exitWhileWorking(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QObject receiver;
    auto started = std::make_shared<QSemaphore>();
    BackgroundTask::run(
        &receiver,
        [started] {
            QEventLoop loop;
            QTimer::singleShot(0, &loop, [started] { started->release(); });
            return loop.exec();
        },
        [](int) { std::printf("delivered at exit\n"); }, [](const QString &) { std::printf("failed at exit\n"); });
    started->acquire(); // the loop is running
    return 0;
}
} // namespace

class TestBackgroundTask : public QObject {
    Q_OBJECT
private slots:
    void deliversOnReceiversThread_data();
    void deliversOnReceiversThread();
    void exceptionBecomesFailure_data();
    void exceptionBecomesFailure();
    void deliversNothingToDestroyedReceiver();
    void endsWorkAtApplicationExit();
};

void TestBackgroundTask::deliversOnReceiversThread_data()
{
    QTest::addColumn<bool>("receiverOnOwnThread");
    QTest::newRow("receiver on the main thread") << false;
    QTest::newRow("receiver on a thread with an event loop") << true;
}

void TestBackgroundTask::deliversOnReceiversThread()
{
    QFETCH(bool, receiverOnOwnThread);
    QThread receiverThread;
    QObject *receiver = new QObject;
    const auto cleanup = qScopeGuard([&] {
        if (!receiverOnOwnThread) {
            delete receiver;
            return;
        }
        receiver->deleteLater(); // the thread deletes it as it ends
        receiverThread.quit();
        receiverThread.wait();
    });
    if (receiverOnOwnThread) {
        receiverThread.start();
        receiver->moveToThread(&receiverThread);
    }
    auto report = std::make_shared<Report>();

    runReporting(receiver, [] { return 42; }, report);
    // Never from inside run(), however quick the work: this thread has not
    // been back to its event loop yet.
    if (!receiverOnOwnThread)
        QVERIFY(!report->delivered());

    QTRY_VERIFY_WITH_TIMEOUT(report->delivered(), 20000);
    QCOMPARE(report->result, 42);
    QVERIFY(report->workThread);
    QVERIFY(report->workThread != QThread::currentThread());
    QVERIFY(report->workThread != &receiverThread);
    QCOMPARE(report->deliveryThread, receiver->thread());
}

void TestBackgroundTask::exceptionBecomesFailure_data()
{
    QTest::addColumn<std::function<int()>>("work");
    QTest::addColumn<QString>("failure");
    QTest::newRow("standard exception") << std::function<int()>([]() -> int {
        throw std::runtime_error("guide ends early");
    }) << "guide ends early";
    QTest::newRow("anything else thrown") << std::function<int()>([]() -> int { throw 7; })
                                          << "The background work failed with an unknown exception";
}

void TestBackgroundTask::exceptionBecomesFailure()
{
    QFETCH(std::function<int()>, work);
    QFETCH(QString, failure);
    QObject receiver;
    auto report = std::make_shared<Report>();

    runReporting(&receiver, work, report);

    QTRY_VERIFY_WITH_TIMEOUT(report->delivered(), 20000);
    QCOMPARE(report->failure, failure);
    QVERIFY(!report->result);
    QCOMPARE(report->deliveryThread, QThread::currentThread());
}

// The work ends after its receiver is gone: nothing is delivered, and the
// task lets go of everything it held (the sanitizer build checks the rest).
void TestBackgroundTask::deliversNothingToDestroyedReceiver()
{
    auto receiver = std::make_unique<QObject>();
    auto gate = std::make_shared<QSemaphore>();
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = held;
    auto report = std::make_shared<Report>();

    runReporting(receiver.get(), [gate, held] { gate->acquire(); return *held; }, report);
    held.reset();
    receiver.reset();
    gate->release();

    // The delivery would come before the task is freed: both wait in this
    // thread's queue, the delivery first.
    QTRY_VERIFY_WITH_TIMEOUT(watch.expired(), 20000);
    QVERIFY(!report->delivered());
}

void TestBackgroundTask::endsWorkAtApplicationExit()
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {childOption});
    // Far beyond its usual length; a child whose work is never ended hangs.
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(child.readAllStandardOutput(), QByteArray());
}

int main(int argc, char **argv)
{
    if (argc == 2 && QString::fromLocal8Bit(argv[1]) == childOption)
        return exitWhileWorking(argc, argv);
    QCoreApplication application(argc, argv);
    TestBackgroundTask test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_background_task.moc"
