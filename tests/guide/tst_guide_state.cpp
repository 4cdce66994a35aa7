// The programme guide's state without a window: where it opens, how the
// focus moves through the rows and the time, how the window follows it.

#include "widgets/guide/guide_state.h"

#include <QTest>

namespace {
const QDateTime evening(QDate(2026, 12, 17), QTime(18, 0), Qt::LocalTime);

// The umlaut, the tags and the entity show whether a description survives storage as UTF-8 and
// comes back unaltered, neither stripped nor decoded as markup.
QString described(const QString &title)
{
    return QStringLiteral("\u00dcber <b>%1</b> &amp; mehr").arg(title);
}

// A channel whose programmes follow one another every `minutes` from 18:00
// to midnight, named <prefix><start hour:minute>, each described with markup
// that must stay text.
ChannelPtr channelEvery(qint64 id, const QString &name, int minutes)
{
    auto channel = std::make_shared<Channel>(Channel{id, name, QStringLiteral("http://127.0.0.1:9/%1.ts").arg(id), {}});
    for (int start = 0; minutes > 0 && start < 6 * 60; start += minutes) {
        const QDateTime from = evening.addSecs(start * 60);
        const QString title = name + from.toString(QStringLiteral("HHmm"));
        channel->programs.append({title, from, from.addSecs(minutes * 60), described(title).toUtf8()});
    }
    return channel;
}

// Stays on the one evening, so midnight at its end cannot be written as hour 24.
QDateTime at(int hour, int minute)
{
    return QDateTime(evening.date(), QTime(hour, minute), Qt::LocalTime);
}

// Counts instead of stopping at the first hit, so that two focused cells in a row would be noticed
// as well.
int focusedCells(const GuideState &state, int row)
{
    int count = 0;
    for (const QVariant &cell : state.cellsOf(row))
        count += cell.toMap().value(QStringLiteral("focused")).toBool() ? 1 : 0;
    return count;
}
} // namespace

class TestGuideState : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_channels.replaceAll({channelEvery(1, QStringLiteral("E"), 60), channelEvery(2, QStringLiteral("Z"), 45),
                               channelEvery(3, QStringLiteral("L"), 0), channelEvery(4, QStringLiteral("V"), 30)});
        m_state.setChannels(&m_channels);
    }

    void opensAtNowOnThePlayingChannel()
    {
        m_state.open(1, at(20, 10));
        QCOMPARE(m_state.focusedRow(), 1);
        // 20:10 is rounded down to the half hour.
        QCOMPARE(m_state.windowStart(), at(20, 0));
        QCOMPARE(m_state.focusedTitle(), QStringLiteral("Z1930"));
        // The programme's real times, although the window only shows it from 20:00 on.
        QCOMPARE(m_state.focusedTimes(), QStringLiteral("19:30–20:15"));
        // The window is 150 minutes long, from 20:00 to 22:30, and now is 10 minutes into it.
        QCOMPARE(m_state.nowOffset(), 10.0 / 150);
        QCOMPARE(focusedCells(m_state, 1), 1);
        QCOMPARE(focusedCells(m_state, 0), 0);
        const QVariantList labels = m_state.timeSlots();
        // Five half hours fill the window; its end at 22:30 gets no label.
        QCOMPARE(labels.size(), 5);
        QCOMPARE(labels.first().toMap().value(QStringLiteral("label")).toString(), QStringLiteral("20:00"));
        QCOMPARE(labels.last().toMap().value(QStringLiteral("label")).toString(), QStringLiteral("22:00"));
    }

    // Each step: the keys, the row and the title they land on, and whether
    // the focus stays there (the last key, pressed once more, changes
    // nothing).
    void moves_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("stays");
        const QString none = QStringLiteral("Keine Sendungsinformationen");
        QTest::newRow("right: the next programme") << QStringList{"right"} << 1 << "Z2015" << false;
        QTest::newRow("left: the one before, beyond the window") << QStringList{"left"} << 1 << "Z1845" << false;
        QTest::newRow("up: what runs then above") << QStringList{"up"} << 0 << "E2000" << false;
        QTest::newRow("right then up keeps the later time") << QStringList{"right", "up"} << 0 << "E2000" << false;
        QTest::newRow("right twice then up") << QStringList{"right", "right", "up"} << 0 << "E2100" << false;
        QTest::newRow("down: a channel without programmes") << QStringList{"down"} << 2 << none << false;
        QTest::newRow("right on an empty row stays") << QStringList{"down", "right"} << 2 << none << true;
        QTest::newRow("through the empty row") << QStringList{"down", "down"} << 3 << "V2000" << false;
        QTest::newRow("up at the top stays") << QStringList{"up", "up", "up"} << 0 << "E2000" << true;
        QTest::newRow("down at the bottom stays") << QStringList{"down", "down", "down", "down"} << 3 << "V2000" << true;
        QTest::newRow("page down stops at the last") << QStringList{"pagedown"} << 3 << "V2000" << true;
        QTest::newRow("page up stops at the first") << QStringList{"pageup"} << 0 << "E2000" << true;
        QTest::newRow("right to the last programme") << QStringList(5, "right") << 1 << "Z2315" << false;
        // What no programme covers after it is an empty stretch, the end.
        QTest::newRow("right past the last programme stays") << QStringList(7, "right") << 1 << none << true;
    }

    void moves()
    {
        QFETCH(QStringList, keys);
        QFETCH(int, row);
        QFETCH(QString, title);
        QFETCH(bool, stays);
        m_state.open(1, at(20, 10));
        const auto press = [this](const QString &key) {
            if (key == "right") m_state.moveRight();
            else if (key == "left") m_state.moveLeft();
            else if (key == "up") m_state.moveUp();
            else if (key == "down") m_state.moveDown();
            else if (key == "pagedown") m_state.pageDown(10);
            else if (key == "pageup") m_state.pageUp(10);
            else QFAIL(qPrintable(QStringLiteral("unknown key %1").arg(key)));
        };
        for (const QString &key : keys)
            press(key);
        QCOMPARE(m_state.focusedRow(), row);
        QCOMPARE(m_state.focusedTitle(), title);
        QCOMPARE(m_state.focusedDescription(), title == QStringLiteral("Keine Sendungsinformationen") ? QString() : described(title));
        // The focus is always in view, on exactly one cell of its row.
        QVERIFY(m_state.windowStart() <= m_state.focusedTime());
        QVERIFY(m_state.focusedTime() < m_state.windowEnd());
        QCOMPARE(focusedCells(m_state, row), 1);

        if (!stays)
            return;
        const QDateTime time = m_state.focusedTime();
        const QDateTime windowStart = m_state.windowStart();
        press(keys.last());
        QCOMPARE(m_state.focusedRow(), row);
        QCOMPARE(m_state.focusedTitle(), title);
        QCOMPARE(m_state.focusedTime(), time);
        QCOMPARE(m_state.windowStart(), windowStart);
    }

    // Stepping right beyond the window moves it on in whole slots; stepping
    // back moves it back.
    void windowFollowsTheFocus()
    {
        m_state.open(0, at(20, 10));
        for (int i = 0; i < 3; ++i)
            m_state.moveRight();
        QCOMPARE(m_state.focusedTitle(), QStringLiteral("E2300"));
        // E2300 needs the window to reach midnight, and 150 minutes before that is 21:30.
        QCOMPARE(m_state.windowStart(), at(21, 30)); // 23:00 to 24:00 in full
        for (int i = 0; i < 5; ++i)
            m_state.moveLeft();
        // Five steps back from 23:00 reach the first programme at 18:00, and the window then
        // starts with it.
        QCOMPARE(m_state.focusedTitle(), QStringLiteral("E1800"));
        QCOMPARE(m_state.windowStart(), at(18, 0));
    }

    void clickFocusesTheCellThere()
    {
        m_state.open(0, at(20, 10));
        // Half of the 150 minutes is 75, counted from 20:00. V2100 runs until 21:30 and is already
        // in view, so the window does not move.
        m_state.focusAt(3, 0.5); // 21:15
        QCOMPARE(m_state.focusedRow(), 3);
        QCOMPARE(m_state.focusedTitle(), QStringLiteral("V2100"));
        QCOMPARE(m_state.windowStart(), at(20, 0));
    }

    // A list changed while the guide is open (shorter now): the focus stays
    // on a row that exists.
    void listShrinks()
    {
        m_state.open(3, at(20, 10));
        // Nothing is called on the state afterwards: it has to follow the list by itself. The time
        // stays at 20:10, which is why the focus lands on E2000.
        m_channels.replaceAll({channelEvery(1, QStringLiteral("E"), 60)});
        QCOMPARE(m_state.focusedRow(), 0);
        QCOMPARE(m_state.focusedTitle(), QStringLiteral("E2000"));
        // A row past the list has no cells at all, unlike a channel without programmes, which has
        // one.
        QVERIFY(m_state.cellsOf(3).isEmpty());
    }

private:
    // Declared before the state, which keeps a pointer to it, and so destroyed after it.
    ChannelList m_channels;
    GuideState m_state;
};

QTEST_GUILESS_MAIN(TestGuideState)
#include "tst_guide_state.moc"
