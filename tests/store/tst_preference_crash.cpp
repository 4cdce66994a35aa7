#include "hammer_model.h"
#include "store/preference_file.h"
#include "store/preference_store.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// A process killed at any moment while it writes must leave a settings file
// that is exactly one of the states the process had, and never older than
// the state the previous run found.
class TestPreferenceCrash : public QObject {
    Q_OBJECT

private slots:
    void killedWriterLeavesOldOrNewState();

private:
    // The stored state; absent, with `problem` set, when the file is torn.
    static std::optional<PreferenceEntries> storedState(const QString &directory, QString &problem);
};

std::optional<PreferenceEntries> TestPreferenceCrash::storedState(const QString &directory, QString &problem)
{
    QFile file(QDir(directory).filePath(QString::fromLatin1(PreferenceStore::fileName)));
    if (!file.exists())
        return PreferenceEntries{};
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
        return std::nullopt;
    }
    auto decoded = PreferenceFile::decode(file.readAll());
    problem = decoded.problem;
    return decoded.entries;
}

void TestPreferenceCrash::killedWriterLeavesOldOrNewState()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    qint64 previousWrites = 0;

    // Progress lines to wait for before the kill; 0 kills during start-up.
    for (int linesBeforeKill : {0, 1, 2, 3, 5, 8, 1, 4}) {
        QProcess hammer;
        hammer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        hammer.start(QStringLiteral(PREFERENCE_HAMMER_PATH), {directory.path()});
        QVERIFY2(hammer.waitForStarted(), qPrintable(hammer.errorString()));
        for (int line = 0; line < linesBeforeKill; ++line) {
            while (!hammer.canReadLine())
                QVERIFY2(hammer.waitForReadyRead(30000), "the writer stopped making progress");
            QVERIFY(hammer.readLine().startsWith("progress "));
        }
        hammer.kill();
        QVERIFY(hammer.waitForFinished());
        QCOMPARE(hammer.exitStatus(), QProcess::CrashExit);

        QString problem;
        const auto state = storedState(directory.path(), problem);
        QVERIFY2(state, qPrintable(QStringLiteral("torn settings file: ") + problem));
        const qint64 writes = HammerModel::writesBehind(*state);
        QVERIFY2(*state == HammerModel::stateAfter(writes),
                 qPrintable(QStringLiteral("stored state is no state after %1 writes").arg(writes)));
        QVERIFY(writes >= previousWrites);
        previousWrites = writes;
    }
    QVERIFY2(previousWrites > 0, "no write ever reached the disk");

    // The store opens it as it is, without setting anything aside.
    auto opened = PreferenceStore::open(directory.path());
    QVERIFY(opened.store);
    QCOMPARE(opened.store->keys(), HammerModel::stateAfter(previousWrites).order);
    QCOMPARE(QDir(directory.path()).entryList({QStringLiteral("*damaged*")}, QDir::Files), QStringList());
}

QTEST_GUILESS_MAIN(TestPreferenceCrash)
#include "tst_preference_crash.moc"
