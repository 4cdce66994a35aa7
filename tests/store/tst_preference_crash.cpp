#include "kill_round.h"

#include <QTemporaryDir>
#include <QTest>

// A process killed at any moment while it writes must leave a settings file
// that is exactly one of the states the process had, and never older than
// the state the previous run found. scripts/settings_kill_loop.sh runs the
// same rounds a thousand times at random moments.
class TestPreferenceCrash : public QObject {
    Q_OBJECT

private slots:
    void killedWriterLeavesOldOrNewState();
};

void TestPreferenceCrash::killedWriterLeavesOldOrNewState()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    qint64 previousWrites = 0;

    // Progress lines to wait for, then a little more; {0, 0} kills during
    // start-up, the pauses land in and between the writer's bursts.
    const KillRound::Moment moments[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {5, 0}, {8, 0}, {1, 3},
                                         {4, 0}, {2, 1}, {0, 40}, {1, 7}, {3, 15}};
    for (const KillRound::Moment moment : moments) {
        const auto outcome = KillRound::run(QStringLiteral(PREFERENCE_HAMMER_PATH), directory.path(), moment,
                                            previousWrites);
        QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));
        previousWrites = outcome.writes;
    }
    QVERIFY2(previousWrites > 0, "no write ever reached the disk");
}

QTEST_GUILESS_MAIN(TestPreferenceCrash)
#include "tst_preference_crash.moc"
