// Kills preference_hammer at random moments, over and over, and checks the
// settings after each kill (see kill_round.h). Run by
// scripts/settings_kill_loop.sh; not part of the test suite, which runs a
// dozen rounds of the same in tst_preference_crash.
//
//   preference_kill_loop [kills] [longest wait in ms]
#include "kill_round.h"

#include <QCoreApplication>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>
#include <random>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int kills = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int longestWaitMs = argc > 2 ? std::atoi(argv[2]) : 400;
    QTemporaryDir directory;
    if (!directory.isValid())
        return 1;

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> waitMs(0, longestWaitMs);
    QSet<qint64> statesSeen;
    int failures = 0;
    qint64 previousWrites = 0;
    for (int kill = 1; kill <= kills; ++kill) {
        const auto outcome = KillRound::run(QStringLiteral(PREFERENCE_HAMMER_PATH), directory.path(),
                                            {0, waitMs(random)}, previousWrites);
        if (!outcome.failure.isEmpty()) {
            ++failures;
            std::printf("kill %d: %s\n", kill, qPrintable(outcome.failure));
            // Start the next round from a clean folder.
            directory.remove();
            if (!QDir().mkpath(directory.path()))
                return 1;
            previousWrites = 0;
            continue;
        }
        statesSeen.insert(outcome.writes);
        previousWrites = outcome.writes;
        if (kill % 100 == 0) {
            std::printf("%d kills, %lld distinct states, %d failures, newest state after %lld writes\n", kill,
                        static_cast<long long>(statesSeen.size()), failures, static_cast<long long>(previousWrites));
            std::fflush(stdout);
        }
    }
    const qsizetype leftovers = QDir(directory.path()).entryList(QDir::Files).size() - 1;
    std::printf("kills: %d\ndistinct states: %lld\nfailures: %d\ntemporary files left behind by the kills: %lld\n",
                kills, static_cast<long long>(statesSeen.size()), failures, static_cast<long long>(leftovers));
    return failures == 0 ? 0 : 1;
}
