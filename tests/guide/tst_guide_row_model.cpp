// A row of the programme guide as a list model: it stays in step with the
// guide's state whatever moves (the focus into and out of the row, the
// window, the list), and a move announces changed cells in place instead of
// taking cells away and adding them anew; a row waiting in the list's pool
// catches up when it is shown again.

#include "widgets/guide/guide_row_model.h"

#include <QSignalSpy>
#include <QTest>

namespace {
const QDateTime evening(QDate(2026, 12, 17), QTime(18, 0), Qt::LocalTime);

// Programmes every `minutes` from 18:00 to midnight.
ChannelPtr channelEvery(qint64 id, int minutes)
{
    const QString name = QStringLiteral("K%1 ").arg(id);
    auto channel = std::make_shared<Channel>(Channel{id, name, QStringLiteral("http://127.0.0.1:9/%1.ts").arg(id), {}});
    for (int start = 0; minutes > 0 && start < 6 * 60; start += minutes) {
        const QDateTime from = evening.addSecs(start * 60);
        channel->programs.append({name + from.toString(QStringLiteral("HHmm")), from, from.addSecs(minutes * 60), {}});
    }
    return channel;
}

// Reads the cells back through the model's roles, as a view would. The values are filled in by
// position, so their order here has to match the fields of GuideShownCell.
QList<GuideShownCell> cellsIn(const GuideRowModel &model)
{
    QList<GuideShownCell> cells;
    for (int i = 0; i < model.rowCount(); ++i) {
        const QModelIndex at = model.index(i);
        cells.append({at.data(GuideRowModel::TitleRole).toString(), at.data(GuideRowModel::OffsetRole).toDouble(),
                      at.data(GuideRowModel::SpanRole).toDouble(), at.data(GuideRowModel::GapRole).toBool(),
                      at.data(GuideRowModel::FocusedRole).toBool(), at.data(GuideRowModel::StartsBeforeRole).toBool(),
                      at.data(GuideRowModel::EndsAfterRole).toBool()});
    }
    return cells;
}
} // namespace

class TestGuideRowModel : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before every data row too, so no case sees the focus or window left by
    // the one before.
    void init()
    {
        m_channels.replaceAll({channelEvery(1, 60), channelEvery(2, 45), channelEvery(3, 0), channelEvery(4, 30)});
        m_state = std::make_unique<GuideState>();
        m_state->setChannels(&m_channels);
        // Row 1 is the 45-minute channel, so the focus starts on its 19:30 to 20:15 programme.
        m_state->open(1, QDateTime(evening.date(), QTime(20, 10), Qt::LocalTime));
        m_rows.clear();
        for (int row = 0; row < 4; ++row) {
            m_rows.push_back(std::make_unique<GuideRowModel>());
            m_rows.back()->setGuideState(m_state.get());
            m_rows.back()->setRow(row);
        }
    }

    // What moves, and whether the rows' cells stay in place: true when no
    // cell may be taken away or added in any row.
    void followsTheState_data()
    {
        QTest::addColumn<QStringList>("steps");
        // False only drops the check for signals; it does not demand that cells come or go. The
        // contents are compared either way.
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("down: the focus leaves one row for another") << QStringList{"down"} << true;
        QTest::newRow("up twice: to the top row") << QStringList{"up", "up"} << true;
        QTest::newRow("right within the window") << QStringList{"right"} << true;
        QTest::newRow("right beyond the window: it moves") << QStringList{"right", "right", "right"} << false;
        // The programme before runs from 18:45 to 19:30 and ends before the window's start at
        // 20:00.
        QTest::newRow("left beyond the window") << QStringList{"left"} << false;
        QTest::newRow("a click on another row") << QStringList{"click"} << true;
        QTest::newRow("the list shrinks") << QStringList{"shrink"} << false;
        QTest::newRow("the rows are shown for other channels") << QStringList{"shift"} << false;
    }

    void followsTheState()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, inPlace);
        // QSignalSpy can be neither copied nor moved, hence the pointers. The spies are made after
        // init() has filled the rows, so that first filling is not counted.
        std::vector<std::unique_ptr<QSignalSpy>> removed, inserted, reset;
        for (const auto &row : m_rows) {
            removed.push_back(std::make_unique<QSignalSpy>(row.get(), &QAbstractItemModel::rowsRemoved));
            inserted.push_back(std::make_unique<QSignalSpy>(row.get(), &QAbstractItemModel::rowsInserted));
            reset.push_back(std::make_unique<QSignalSpy>(row.get(), &QAbstractItemModel::modelReset));
        }
        for (const QString &step : steps) {
            if (step == "down") m_state->moveDown();
            else if (step == "up") m_state->moveUp();
            else if (step == "right") m_state->moveRight();
            else if (step == "left") m_state->moveLeft();
            else if (step == "click") m_state->focusAt(3, 0.5);
            else if (step == "shrink") m_channels.replaceAll({channelEvery(1, 60), channelEvery(2, 45)});
            else if (step == "shift") {
                // The rows become 1 to 4, and the last of them is past the end of the four
                // channels.
                for (const auto &row : m_rows)
                    row->setRow(row->row() + 1);
            }
        }
        for (const auto &row : m_rows) {
            QCOMPARE(cellsIn(*row), m_state->shownCellsOf(row->row()));
            // Keeps two empty lists from passing as equal by mistake. A channel without programmes
            // still has a cell; only a row past the list has none, as rows 2 and 3 after the
            // shrink.
            QCOMPARE(cellsIn(*row).isEmpty(), row->row() >= m_channels.size());
        }
        if (inPlace) {
            for (size_t i = 0; i < m_rows.size(); ++i) {
                QCOMPARE(removed.at(i)->count(), 0);
                QCOMPARE(inserted.at(i)->count(), 0);
                // A reset would replace the cells without a removal or an insertion being
                // announced, so it is counted as well.
                QCOMPARE(reset.at(i)->count(), 0);
            }
        }
    }

    // A row in the list's pool of row items says nothing while the state
    // moves or it is given another channel, and shows the state once shown.
    void pooledRowCatchesUpWhenShown()
    {
        GuideRowModel &pooled = *m_rows.front();
        const QList<GuideShownCell> before = cellsIn(pooled);
        QSignalSpy changed(&pooled, &QAbstractItemModel::dataChanged);
        QSignalSpy removed(&pooled, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&pooled, &QAbstractItemModel::rowsInserted);
        pooled.setActive(false);
        m_state->moveLeft();
        m_state->moveUp();
        pooled.setRow(3);
        QCOMPARE(changed.count() + removed.count() + inserted.count(), 0);
        QCOMPARE(cellsIn(pooled), before);
        pooled.setActive(true);
        QCOMPARE(cellsIn(pooled), m_state->shownCellsOf(3));
        QVERIFY(cellsIn(pooled) != before);
    }

private:
    // The order matters: members go in reverse, so the rows are destroyed before the state they
    // point to, and the state before the channels.
    ChannelList m_channels;
    std::unique_ptr<GuideState> m_state;
    std::vector<std::unique_ptr<GuideRowModel>> m_rows;
};

QTEST_GUILESS_MAIN(TestGuideRowModel)
#include "tst_guide_row_model.moc"
