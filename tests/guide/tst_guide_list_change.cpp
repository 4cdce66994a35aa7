// The programme guide's state while its channel list changes under it. The
// list tells its views of a refill or a move (model reset, rows moved)
// before it tells its watchers that it changed; whatever the state is asked
// in between must not come from the programme focused in the list before,
// whose index may lie beyond the programmes of the channel now in its row.

#include "widgets/guide/guide_state.h"

#include <QTest>

namespace {
const QDateTime evening(QDate(2026, 12, 17), QTime(18, 0), Qt::LocalTime);

QDateTime at(int hour, int minute)
{
    return QDateTime(evening.date(), QTime(hour, minute), Qt::LocalTime);
}

// `count` programmes of `minutes` each from 18:00 on, named <name><HHmm>.
ChannelPtr channel(qint64 id, const QString &name, int minutes, int count)
{
    auto made = std::make_shared<Channel>(Channel{id, name, QStringLiteral("http://127.0.0.1:9/%1.ts").arg(id), {}});
    made->programs.reserve(count); // no room beyond its programmes
    for (int i = 0; i < count; ++i) {
        const QDateTime from = evening.addSecs(qint64(i) * minutes * 60);
        const QString title = name + from.toString(QStringLiteral("HHmm"));
        made->programs.append({title, from, from.addSecs(minutes * 60), ("Über " + title).toUtf8()});
    }
    return made;
}

struct Focus {
    QString title;
    QString times;
    QString description;
    int focusedCells = 0; // in the focused row

    bool operator==(const Focus &) const = default;
};

Focus focusOf(const GuideState &state)
{
    Focus focus{state.focusedTitle(), state.focusedTimes(), state.focusedDescription(), 0};
    for (const GuideShownCell &cell : state.shownCellsOf(state.focusedRow()))
        focus.focusedCells += cell.focused ? 1 : 0;
    return focus;
}

// For QCOMPARE's report.
char *toString(const Focus &focus)
{
    return qstrdup(qPrintable(QStringLiteral("{%1 | %2 | %3 | %4 focused}")
                                  .arg(focus.title, focus.times, focus.description)
                                  .arg(focus.focusedCells)));
}

const Focus nothingFocused{QStringLiteral("Keine Sendungsinformationen"), {}, {}, 0};
} // namespace

class TestGuideListChange : public QObject {
    Q_OBJECT

private slots:
    void focusIsNotReadAcrossAChange_data();
    void focusIsNotReadAcrossAChange();
};

void TestGuideListChange::focusIsNotReadAcrossAChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<Focus>("after"); // once the list has told its watchers

    // The focus starts on the first row at 23:40: "Lang2330", the twelfth
    // programme of its channel.
    const Focus gap{QStringLiteral("Keine Sendungsinformationen"), {}, {}, 1};
    QTest::newRow("refilled with a channel of two programmes") << "refill" << gap;
    QTest::newRow("a move puts a channel of two programmes on the row")
        << "move Abend" << Focus{QStringLiteral("Abend2100"), QStringLiteral("21:00–00:00"), QStringLiteral("Über Abend2100"), 1};
    QTest::newRow("a move puts a channel on the row whose twelfth programme runs earlier") << "move Takt" << gap;
    QTest::newRow("emptied") << "empty" << nothingFocused;
}

void TestGuideListChange::focusIsNotReadAcrossAChange()
{
    QFETCH(QString, change);
    QFETCH(Focus, after);

    ChannelList channels;
    channels.replaceAll({channel(1, QStringLiteral("Lang"), 30, 12), channel(2, QStringLiteral("Abend"), 180, 2),
                         channel(3, QStringLiteral("Takt"), 20, 12)});
    GuideState state;
    state.setChannels(&channels);
    state.open(0, at(23, 40));
    QCOMPARE(focusOf(state), (Focus{QStringLiteral("Lang2330"), QStringLiteral("23:30–00:00"),
                                    QStringLiteral("Über Lang2330"), 1}));

    // What a view asks when the list tells it of the change.
    QList<Focus> duringChange;
    const auto ask = [&] { duringChange.append(focusOf(state)); };
    connect(&channels, &QAbstractItemModel::modelReset, this, ask);
    connect(&channels, &QAbstractItemModel::rowsMoved, this, ask);

    if (change == "refill")
        channels.replaceAll({channel(4, QStringLiteral("Kurz"), 30, 2)});
    else if (change == "move Abend")
        channels.move(1, 0);
    else if (change == "move Takt")
        channels.move(2, 0);
    else
        channels.replaceAll({});

    // In between, nothing is focused: neither the old row's programme nor
    // the one at its index on the row's new channel.
    QCOMPARE(duringChange, QList<Focus>{nothingFocused});
    QCOMPARE(focusOf(state), after);
}

QTEST_GUILESS_MAIN(TestGuideListChange)
#include "tst_guide_list_change.moc"
