// The neighbour guard's judgement, driven step by step with a fake clock
// and a fake count of the pictures the playing stream brought: when a
// playing channel counts as struggling, how long the neighbours are
// suspended, and when the pauses start over.

#include "category_log.h"
#include "playback/neighbour_guard.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

class TestNeighbourGuard : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { CategoryLog::start("vistaro.log"); }

    void steps_data()
    {
        // Steps, each followed by a check as the guard's timer makes it:
        //   p      the stream brings a new picture
        //   +N     N ms pass without a new picture
        //   ~N     N ms pass with pictures all along
        //   ~N/K   N ms pass with K pictures
        //   o      the stream is opened again: its count starts from 0
        //   w      a new stream plays (a switch)
        //   x      nothing plays
        //   n0/n1  no neighbours / neighbours are to be prepared
        // The timing: stall 1 s; rate windows of 2 s, two in a row below 80 %
        // of the declared rate (0: unknown); pauses 30, 60, 120 s; settle 300 s.
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("suspensions");
        QTest::addColumn<bool>("suspendedAtEnd");

        QTest::newRow("pictures keep coming") << 0.0 << "n1 w p ~500 ~500 ~500 ~500" << 0 << false;
        QTest::newRow("a freeze just short of the stall time") << 0.0 << "n1 w p +999" << 0 << false;
        QTest::newRow("a freeze of the stall time suspends") << 0.0 << "n1 w p +1000" << 1 << true;
        QTest::newRow("no picture yet after a switch (waiting for a key frame)") << 0.0 << "n1 w +5000" << 0 << false;
        QTest::newRow("a channel without pictures (radio)") << 0.0 << "n1 w +60000" << 0 << false;
        QTest::newRow("no neighbours to suspend") << 0.0 << "n0 w p +5000" << 0 << false;
        QTest::newRow("nothing plays") << 0.0 << "n1 w p x +5000" << 0 << false;
        QTest::newRow("a switch during a freeze waits for the new channel's first picture")
            << 0.0 << "n1 w p +900 w +900 +900" << 0 << false;
        QTest::newRow("the new channel freezes after its first picture") << 0.0 << "n1 w p +900 w p +1000" << 1 << true;
        QTest::newRow("pictures during the pause do not end it") << 0.0 << "n1 w p +1000 p +1000 p +27999 p" << 1 << true;
        QTest::newRow("preparing resumes after the first pause") << 0.0 << "n1 w p +1000 +30000" << 1 << false;
        QTest::newRow("resumed and struggling again") << 0.0 << "n1 w p +1000 +30000 p +1000" << 2 << true;
        QTest::newRow("the second pause is longer") << 0.0 << "n1 w p +1000 +30000 +1000 +59999" << 2 << true;
        QTest::newRow("the second pause ends") << 0.0 << "n1 w p +1000 +30000 +1000 +60000" << 2 << false;
        QTest::newRow("the last pause repeats")
            << 0.0 << "n1 w p +1000 +30000 +1000 +60000 +1000 +120000 +1000 +119999" << 4 << true;
        QTest::newRow("a short calm keeps the longer pause")
            << 0.0 << "n1 w p +1000 +30000 ~299999 +1000 +30000" << 2 << true;
        QTest::newRow("a long calm starts the pauses over")
            << 0.0 << "n1 w p +1000 +30000 ~300000 +1000 +30000" << 2 << false;
        QTest::newRow("pictures at the declared rate") << 25.0 << "n1 w p ~1000/25 ~1000/25 ~1000/25 ~1000/25 ~1000/25" << 0 << false;
        QTest::newRow("85 % of the declared rate") << 25.0 << "n1 w p ~1000/21 ~1000/21 ~1000/21 ~1000/21 ~1000/21" << 0 << false;
        QTest::newRow("60 % of the declared rate")
            << 25.0 << "n1 w p ~1000/15 ~1000/15 ~1000/15 ~1000/15 ~1000/15 ~1000/15" << 1 << true;
        QTest::newRow("60 % for one judged window and a bit")
            << 25.0 << "n1 w p ~1000/15 ~1000/15 ~1000/15 ~1000/15 ~1000/15 ~999/15" << 0 << false;
        QTest::newRow("slow windows apart (the stream's hiccups)")
            << 25.0 << "n1 w p ~1000/25 ~1000/25 ~1000/15 ~1000/15 ~1000/25 ~1000/25 ~1000/15 ~1000/15 ~1000/25 ~1000/25"
            << 0 << false;
        QTest::newRow("a slow start is not judged")
            << 25.0 << "n1 w p ~1000/5 ~1000/5 ~1000/25 ~1000/25 ~1000/25 ~1000/25" << 0 << false;
        QTest::newRow("60 % of an unknown rate: freezes only")
            << 0.0 << "n1 w p ~1000/15 ~1000/15 ~1000/15 ~1000/15 ~1000/15 ~1000/15" << 0 << false;
        QTest::newRow("60 % after resuming struggles again")
            << 25.0 << "n1 w p +1000 +30000 ~1000/15 ~1000/15 ~1000/15 ~1000/15" << 2 << true;
        QTest::newRow("a switch keeps the suspension") << 0.0 << "n1 w p +1000 w p +1000 p +1000" << 1 << true;
        QTest::newRow("the count starting again is no new picture") << 0.0 << "n1 w p +500 o +500" << 1 << true;
        QTest::newRow("pictures counted from 0 again are new") << 0.0 << "n1 w ~500/10 o +500 p +999" << 0 << false;
        QTest::newRow("60 % across the count starting again")
            << 25.0 << "n1 w p ~1000/15 ~1000/15 o ~1000/15 ~1000/15 ~1000/15 ~1000/15" << 1 << true;
    }

    // After every step the guard checks once; at the end the count of
    // suspensions and the state are as expected, each suspension and each
    // resumption signalled once and each suspension logged in one line.
    void steps()
    {
        QFETCH(double, rate);
        QFETCH(QString, steps);
        QFETCH(int, suspensions);
        QFETCH(bool, suspendedAtEnd);

        std::chrono::milliseconds clock{1'000'000};
        quint64 pictures = 0;
        NeighbourGuard::Timing timing;
        timing.checkInterval = 24h; // checks only where the steps say
        timing.stallTimeout = 1000ms;
        timing.suspensions = {30s, 60s, 120s};
        timing.settleTime = 300s;
        timing.now = [&clock] { return clock; };
        NeighbourGuard guard([&pictures] { return pictures; }, [rate] { return rate; }, timing);
        QSignalSpy changes(&guard, &NeighbourGuard::suspendedChanged);
        CategoryLog::clear();

        for (const QString &step : steps.split(u' ')) {
            if (step == u"p") {
                ++pictures;
            } else if (step.startsWith(u'+')) {
                clock += std::chrono::milliseconds(step.mid(1).toInt());
            } else if (step.startsWith(u'~')) {
                const QStringList parts = step.mid(1).split(u'/');
                clock += std::chrono::milliseconds(parts[0].toInt());
                pictures += parts.size() > 1 ? parts[1].toInt() : 1;
            } else if (step == u"o") {
                pictures = 0;
            } else if (step == u"w") {
                guard.watch();
            } else if (step == u"x") {
                guard.cancel();
            } else if (step == u"n0" || step == u"n1") {
                guard.setNeighboursWanted(step == u"n1");
            } else {
                QFAIL(qPrintable(QStringLiteral("unknown step %1").arg(step)));
            }
            guard.check();
        }
        QCOMPARE(guard.suspensions(), suspensions);
        QCOMPARE(guard.suspended(), suspendedAtEnd);
        QCOMPARE(changes.size(), 2 * suspensions - (suspendedAtEnd ? 1 : 0));
        QCOMPARE(CategoryLog::lines().filter(QStringLiteral("not prepared for")).size(), suspensions);
    }

    // The log line says how long the picture froze and how long the pause is.
    void logLine()
    {
        std::chrono::milliseconds clock{0};
        quint64 pictures = 1;
        NeighbourGuard::Timing timing;
        timing.checkInterval = 24h;
        timing.now = [&clock] { return clock; };
        NeighbourGuard guard([&pictures] { return pictures; }, [] { return 25.0; }, timing);
        guard.setNeighboursWanted(true);
        guard.watch();
        ++pictures;
        guard.check();
        clock += 1200ms;
        CategoryLog::clear();
        guard.check();
        QCOMPARE(CategoryLog::lines(),
                 QStringList{"Playing channel showed no new picture for 1200 ms: the channels beside it are not "
                             "prepared for 30 s, so that it gets the whole link"});
    }

    // Its own timer checks without being asked: each reading of the clock
    // here moves it on by 100 ms, and the picture count stands still after
    // the first picture.
    void timerChecks()
    {
        std::chrono::milliseconds clock{0};
        quint64 pictures = 0;
        NeighbourGuard::Timing timing;
        timing.checkInterval = 5ms;
        timing.now = [&clock] { return clock += 100ms; };
        NeighbourGuard guard([&pictures] { return pictures; }, [] { return 25.0; }, timing);
        guard.setNeighboursWanted(true);
        guard.watch();
        ++pictures;
        QTRY_VERIFY_WITH_TIMEOUT(guard.suspended(), 10000);
    }
};

QTEST_GUILESS_MAIN(TestNeighbourGuard)
#include "tst_neighbour_guard.moc"
