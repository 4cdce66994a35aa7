#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <csignal>

// A test that holds a private PulseAudio and dies before its destructor
// runs (killed by CTest's time-out, a crash) must not leave the daemon
// running.
class TestPulseFixture : public QObject {
    Q_OBJECT

private slots:
    void daemonEndsWithKilledHolder();
};

namespace {
// Gone, or a zombie that nobody has reaped yet.
bool running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype afterName = line.lastIndexOf(") ");
    return afterName >= 0 && line.mid(afterName + 2, 1) != "Z";
}
} // namespace

void TestPulseFixture::daemonEndsWithKilledHolder()
{
    QProcess holder;
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start(QStringLiteral(PULSE_FIXTURE_HOLDER_PATH), {});
    QVERIFY2(holder.waitForStarted(), qPrintable(holder.errorString()));
    while (!holder.canReadLine())
        QVERIFY2(holder.waitForReadyRead(30000), "the holder did not report its daemon");
    const QList<QByteArray> reported = holder.readLine().trimmed().split(' ');
    QCOMPARE(reported.size(), 2);
    const qint64 daemon = reported.at(0).toLongLong();
    QVERIFY(daemon > 0);
    // The killed holder cannot remove its folder.
    const auto removeFolder = qScopeGuard([&] { QDir(QString::fromLocal8Bit(reported.at(1))).removeRecursively(); });
    QVERIFY(running(daemon));

    holder.kill(); // SIGKILL: no destructor runs
    QVERIFY(holder.waitForFinished(10000));

    QTRY_VERIFY2_WITH_TIMEOUT(!running(daemon), "the daemon outlived the test that started it", 20000);
}

QTEST_GUILESS_MAIN(TestPulseFixture)
#include "tst_pulse_fixture.moc"
