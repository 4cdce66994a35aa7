// The programme guide's rows: which programme fills which stretch of a
// channel's row in the window shown, and where the time slots start.

#include "widgets/guide/guide_rows.h"

#include <QTest>

namespace {
// The window's rows are written in minutes after this moment.
const QDateTime base(QDate(2026, 12, 17), QTime(20, 0), Qt::LocalTime);

// Minutes may be negative or run past a day: -30 is 19:30, 260 is 00:20 the next day.
QDateTime at(int minutes)
{
    return base.addSecs(minutes * 60);
}

// "A 0 30, B 30 90": programmes named by one word, from minute to minute.
Channel channelOf(const QString &schedule)
{
    Channel channel{1, QStringLiteral("Eins"), QStringLiteral("http://127.0.0.1:9/1.ts"), {}};
    for (const QString &entry : schedule.split(u',', Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(u' ', Qt::SkipEmptyParts);
        channel.programs.append({parts.at(0), at(parts.at(1).toInt()), at(parts.at(2).toInt()), {}});
    }
    return channel;
}

// The cells as "A 0 30" (a gap: "-"), with "<" when the programme began
// before the window and ">" when it goes on after it.
QString describe(const Channel &channel, const QList<GuideCell> &cells)
{
    QStringList parts;
    for (const GuideCell &cell : cells) {
        QString text = cell.isGap() ? QStringLiteral("-") : channel.programs.at(cell.program).title;
        // These are the cell's own times, already cut to the window: a programme from -30 to 30 in
        // a window from 0 reads "A 0 30<".
        text += QStringLiteral(" %1 %2").arg(base.secsTo(cell.start) / 60).arg(base.secsTo(cell.end) / 60);
        if (cell.startsBefore)
            text += u'<';
        if (cell.endsAfter)
            text += u'>';
        parts << text;
    }
    return parts.join(QStringLiteral(", "));
}
} // namespace

// Schedules and expected rows are both written as short text, so a case reads as one line:
// channelOf() turns the schedule into programmes, GuideRows cuts them into cells, and describe()
// writes these back as text to compare. The clock-change cases use real dates instead, because
// minutes after a fixed moment would not show them.
class TestGuideRows : public QObject {
    Q_OBJECT

private slots:
    void cells_data()
    {
        QTest::addColumn<QString>("schedule");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("cells");

        QTest::newRow("back to back, then nothing") << "A 0 30, B 30 90" << 0 << 120 << "A 0 30, B 30 90, - 90 120";
        QTest::newRow("cut at both window ends") << "A -30 30, B 30 150" << 0 << 120 << "A 0 30<, B 30 120>";
        QTest::newRow("one programme over the whole window") << "A -60 600" << 0 << 120 << "A 0 120<>";
        // A is cut at 30, where B starts, although its own stop is 60.
        QTest::newRow("overlap: the later one wins") << "A 0 60, B 30 90" << 0 << 120 << "A 0 30, B 30 90, - 90 120";
        QTest::newRow("gap between two") << "A 0 20, B 40 60" << 0 << 120 << "A 0 20, - 20 40, B 40 60, - 60 120";
        QTest::newRow("gap at the start") << "A 30 120" << 0 << 120 << "- 0 30, A 30 120";
        QTest::newRow("no programmes") << "" << 0 << 120 << "- 0 120";
        QTest::newRow("all before the window") << "A -90 -30" << 0 << 120 << "- 0 120";
        QTest::newRow("all after the window") << "A 120 180" << 0 << 120 << "- 0 120";
        // Times include their start but not their end, so A has no share of the window and leaves
        // no empty cell behind.
        QTest::newRow("ends where the window starts") << "A -30 0, B 0 30" << 0 << 60 << "B 0 30, - 30 60";
        // B starts when A does and cuts it to no length at all, so A vanishes.
        QTest::newRow("same start twice: the later entry") << "A 0 30, B 0 45" << 0 << 60 << "B 0 45, - 45 60";
        // A is dropped whole: the gap runs from 0 to 20 and is not split at minute 10.
        QTest::newRow("stop before start") << "A 10 5, B 20 40" << 0 << 60 << "- 0 20, B 20 40, - 40 60";
        // A does not come back once B is over. From 40 on there is a gap, although A's own stop is
        // 90.
        QTest::newRow("inside another's time") << "A 0 90, B 30 40" << 0 << 120 << "A 0 30, B 30 40, - 40 120";
        // A window without length has no cells, not even a gap.
        QTest::newRow("empty window") << "A 0 30" << 60 << 60 << "";
        QTest::newRow("a long schedule either side") << "A -120 -60, B -60 -20, C -20 30, D 30 60, E 60 200, F 200 260"
                                                     << 0 << 120 << "C 0 30<, D 30 60, E 60 120>";
        // B lies wholly before the window and still counts: it cuts A at -60. Looking only at A's
        // stop of 90 would wrongly show A from 0 to 30.
        QTest::newRow("an early long one cut short by a later one")
            << "A -120 90, B -60 -30, C 30 60" << 0 << 120 << "- 0 30, C 30 60, - 60 120";
        // The window is 24 hours long, from 23:00 to 23:00 the next day, and B is cut at its end.
        QTest::newRow("from midnight on across days") << "A 200 260, B 260 1700" << 180 << 1620 << "- 180 200, A 200 260, B 260 1620>";
    }

    void cells()
    {
        QFETCH(QString, schedule);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, cells);
        const Channel channel = channelOf(schedule);
        QCOMPARE(describe(channel, GuideRows::cellsOf(channel, at(from), at(to))), cells);
    }

    // A row across the night the clocks go back is as long as the time that
    // passes (25 hours that day): programmes keep their real lengths.
    void daylightSavingChange_data()
    {
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<int>("hours");
        QTest::addColumn<int>("localHours"); // what the wall clock says passed
        // From 01:00 three hours pass, but the hour from 02:00 comes twice, so the clock reads
        // 03:00.
        QTest::newRow("autumn, clocks back") << QDateTime(QDate(2026, 10, 25), QTime(1, 0), Qt::LocalTime) << 3 << 2;
        // From 01:00 two hours pass, but the hour from 02:00 is skipped, so the clock reads 04:00.
        QTest::newRow("spring, clocks forward") << QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::LocalTime) << 2 << 3;
    }

    void daylightSavingChange()
    {
        QFETCH(QDateTime, start);
        QFETCH(int, hours);
        QFETCH(int, localHours);
        const QDateTime end = start.addSecs(hours * 3600);
        // Checks the ground the test stands on: the local time zone must change its clocks on
        // these nights. In a zone that does not, this fails before any row is looked at.
        QCOMPARE(end.time().hour() - start.time().hour(), localHours);
        Channel channel{1, QStringLiteral("Eins"), {}, {{QStringLiteral("Nacht"), start, end, {}}}};
        // An hour of window on either side gives a gap, the programme and another gap.
        const QList<GuideCell> cells = GuideRows::cellsOf(channel, start.addSecs(-3600), end.addSecs(3600));
        QCOMPARE(cells.size(), 3);
        QCOMPARE(cells.at(1).start.secsTo(cells.at(1).end), hours * 3600);
        // The row's whole length is real time too: 5 hours in autumn, 4 in spring.
        QCOMPARE(cells.at(0).start.secsTo(cells.at(2).end), (hours + 2) * 3600);
    }

    void cellAt_data()
    {
        QTest::addColumn<int>("minute");
        QTest::addColumn<int>("cell");
        // The row in cellAt() has four cells: A from 0 to 20, a gap to 40, B to 60, a gap to 120.
        // Times outside it go to the nearest end, and a moment where two cells meet belongs to the
        // later one, so 40 gives cell 2.
        QTest::newRow("before the row") << -10 << 0;
        QTest::newRow("first cell's start") << 0 << 0;
        QTest::newRow("inside the gap") << 25 << 1;
        QTest::newRow("a cell's start") << 40 << 2;
        QTest::newRow("the row's end") << 120 << 3;
        QTest::newRow("past the row") << 500 << 3;
    }

    void cellAt()
    {
        QFETCH(int, minute);
        QFETCH(int, cell);
        const Channel channel = channelOf(QStringLiteral("A 0 20, B 40 60"));
        const QList<GuideCell> cells = GuideRows::cellsOf(channel, at(0), at(120));
        QCOMPARE(GuideRows::cellAt(cells, at(minute)), cell);
        // Without cells there is no nearest one to fall back on, so the answer is -1.
        QCOMPARE(GuideRows::cellAt({}, at(minute)), -1);
    }

    // Slots start at whole half hours on the local clock, on the days the
    // clock changes too: no label twice, none in the hour that is skipped.
    void slotStarts_data()
    {
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");
        QTest::addColumn<QStringList>("labels");
        const auto day = [](int month, int day, int hour, int minute) {
            return QDateTime(QDate(2026, month, day), QTime(hour, minute), Qt::LocalTime);
        };
        // The first slot is the one 20:10 falls in, so it starts before the window does. A slot
        // starting exactly at the end, 21:30, is included.
        QTest::newRow("evening") << day(12, 17, 20, 10) << day(12, 17, 21, 30)
                                 << QStringList{"20:00", "20:30", "21:00", "21:30"};
        QTest::newRow("over midnight") << day(12, 17, 23, 45) << day(12, 18, 0, 40)
                                       << QStringList{"23:30", "00:00", "00:30"};
        QTest::newRow("spring: 02:00 to 03:00 is skipped") << day(3, 29, 1, 0) << day(3, 29, 4, 0)
                                                            << QStringList{"01:00", "01:30", "03:00", "03:30", "04:00"};
        // The labels do not say which of the two passes through the hour a slot belongs to; the
        // test only asks for one label each and rising times.
        QTest::newRow("autumn: 02:00 to 03:00 comes twice") << day(10, 25, 1, 0) << day(10, 25, 3, 30)
                                                             << QStringList{"01:00", "01:30", "02:00", "02:30", "03:00", "03:30"};
    }

    void slotStarts()
    {
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        QFETCH(QStringList, labels);
        QStringList shown;
        QDateTime previous;
        for (const QDateTime &start : GuideRows::slotStarts(from, to, 30)) {
            QVERIFY(start.isValid());
            // The first round has no previous start to compare with. QDateTime compares moments,
            // not clock readings, so this also holds across the clock change.
            QVERIFY(!previous.isValid() || previous < start);
            previous = start;
            shown << start.toLocalTime().toString(QStringLiteral("HH:mm"));
        }
        QCOMPARE(shown, labels);
    }
};

QTEST_GUILESS_MAIN(TestGuideRows)
#include "tst_guide_rows.moc"
