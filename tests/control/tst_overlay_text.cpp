/*
 * Checks the helpers behind the overlay's text against tables of expected results, without a
 * window. The tests come in pairs: a _data function fills rows, and Qt Test calls the function of
 * the same name once for each row, which reads the columns back with QFETCH. The names and types
 * given to QFETCH must match those given to addColumn. The programme tests share one fixed
 * schedule and pass the current time in, so no result depends on the clock.
 */
#include "widgets/controls/control_state.h"
#include "widgets/controls/program_lines.h"

#include <QTest>

namespace {
const QDate day(2026, 3, 14);
QDateTime at(int hour, int minute)
{
    return QDateTime(day, QTime(hour, minute));
}

// 06:00-07:00 "Früh", 07:00-08:00 "Mittag", 08:00-09:00 "Abend".
Channel schedule()
{
    Channel channel{1, QStringLiteral("Eins"), QStringLiteral("http://127.0.0.1:9/1.ts"), {}};
    // Each entry stops at the very minute the following one starts, so a time such as 07:00
    // touches two entries at once. The boundary rows further down rely on this.
    channel.programs = {{QStringLiteral("Früh"), at(6, 0), at(7, 0), {}},
                        {QStringLiteral("Mittag"), at(7, 0), at(8, 0), {}},
                        {QStringLiteral("Abend"), at(8, 0), at(9, 0), {}}};
    return channel;
}
} // namespace

// What the overlay writes: symbol sizes, times and the programme lines.
class OverlayTextTest : public QObject {
    Q_OBJECT

private slots:
    void iconSize_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("size");
        QTest::newRow("800 wide: at least 25") << 800.0 << 25.0;
        // This is the one row between the two limits, so it alone checks the scaling; the others
        // land on 25 or 35.
        QTest::newRow("1200 wide") << 1200.0 << 30.0;
        QTest::newRow("1920 wide: at most 35") << 1920.0 << 35.0;
        QTest::newRow("narrow") << 300.0 << 25.0;
    }

    void iconSize()
    {
        QFETCH(double, width);
        QFETCH(double, size);
        QCOMPARE(ControlState::getIconSize(width), size);
    }

    void hourOfTime_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("text");
        QTest::newRow("five past seven") << QTime(7, 5) << "07:05";
        QTest::newRow("midnight") << QTime(0, 0) << "00:00";
        // Seconds are cut off, not rounded: 20:15:59 stays 20:15.
        QTest::newRow("quarter past eight in the evening") << QTime(20, 15, 59) << "20:15";
    }

    void hourOfTime()
    {
        QFETCH(QTime, time);
        QFETCH(QString, text);
        QCOMPARE(ProgramLines::formatDateTimeToHour(QDateTime(day, time)), text);
    }

    void programmesAtBoundaries_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("current"); // empty: none
        QTest::addColumn<QString>("next");

        QTest::newRow("inside the first") << at(6, 30) << "Früh" << "Mittag";
        // Both ends of an entry are exclusive. At 07:00 "Früh" has ended and "Mittag" is not yet
        // current, and because next must start later than now, the answer skips to "Abend".
        QTest::newRow("exactly at a change: stop is not current, start neither current nor next")
            << at(7, 0) << "" << "Abend";
        QTest::newRow("exactly at the first start") << at(6, 0) << "" << "Mittag";
        QTest::newRow("before everything") << at(5, 0) << "" << "Früh";
        QTest::newRow("exactly at the last stop") << at(9, 0) << "" << "";
        QTest::newRow("inside the last") << at(8, 1) << "Abend" << "";
    }

    void programmesAtBoundaries()
    {
        QFETCH(QDateTime, now);
        QFETCH(QString, current);
        QFETCH(QString, next);

        const Channel channel = schedule();
        const auto currentEntry = ProgramLines::getCurrentProgramEntry(&channel, now);
        const auto nextEntry = ProgramLines::getNextProgramEntry(&channel, now);
        // A missing entry turns into a null QString, which compares equal to the empty string in
        // the row.
        QCOMPARE(currentEntry ? currentEntry->title : QString(), current);
        QCOMPARE(nextEntry ? nextEntry->title : QString(), next);
    }

    void lines_data()
    {
        QTest::addColumn<bool>("hasProgrammes");
        QTest::addColumn<bool>("enteringNumbers");
        QTest::addColumn<QStringList>("lines"); // time, text, time, text

        QTest::newRow("both known") << true << false << QStringList{"06:00", "Früh", "07:00", "Mittag"};
        QTest::newRow("no programmes") << false << false
                                       << QStringList{"", "Keine Programminformationen", "", "Keine Programminformationen"};
        // Number entry wins over known programmes: the time is 06:30 as in the first row, yet all
        // four lines stay empty.
        QTest::newRow("number entry: empty lines") << true << true << QStringList{"", "", "", ""};
    }

    void lines()
    {
        QFETCH(bool, hasProgrammes);
        QFETCH(bool, enteringNumbers);
        QFETCH(QStringList, lines);

        Channel channel = schedule();
        if (!hasProgrammes)
            channel.programs.clear();
        ProgramLines programLines;
        programLines.update(&channel, at(6, 30), enteringNumbers);
        // The extra parentheses keep the commas inside the braces from being read as further macro
        // arguments.
        QCOMPARE((QStringList{programLines.currentTime(), programLines.currentText(), programLines.nextTime(),
                              programLines.nextText()}),
                 lines);
    }
};

QTEST_GUILESS_MAIN(OverlayTextTest)
#include "tst_overlay_text.moc"
