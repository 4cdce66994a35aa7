// Writes to a large store without end, in bursts of all three kinds with
// short pauses between them (so a kill finds the writer thread busy, idle or
// anywhere in between), printing "progress <writes>" after every thousand
// writes, until it is killed. Exits with 2 when the store it finds is not a
// state it could have written.
#include "hammer_model.h"
#include "store/preference_store.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 1;
    auto opened = PreferenceStore::open(QString::fromLocal8Bit(argv[1]));
    if (!opened.store)
        return 1;
    PreferenceStore &store = *opened.store;

    PreferenceEntries found;
    found.order = store.keys();
    for (const QString &key : found.order)
        found.values.insert(key, *store.get(key));
    qint64 writes = HammerModel::writesBehind(found);
    if (found != HammerModel::stateAfter(writes))
        return 2;

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> burstLength(1, 3000);
    std::uniform_int_distribution<int> pauseMicros(0, 3000);
    for (int burst = burstLength(random);; --burst) {
        if (burst == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(pauseMicros(random)));
            burst = burstLength(random);
        }
        const auto value = HammerModel::valueOfWrite(writes);
        const QString key = HammerModel::key(writes % HammerModel::keyCount);
        if (const auto *number = std::get_if<double>(&value))
            store.setDouble(key, *number);
        else if (const auto *integer = std::get_if<qint64>(&value))
            store.setInt(key, *integer);
        else
            store.setString(key, std::get<QString>(value));
        if (++writes % 1000 == 0) {
            std::printf("progress %lld\n", static_cast<long long>(writes));
            std::fflush(stdout);
        }
    }
}
