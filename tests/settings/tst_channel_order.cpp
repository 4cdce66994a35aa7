// The channel order editors: the move rules of both, a real button press and
// a real drag in a window, views of the list following a move at once, and
// the order surviving a restart.

#include "epg/epg_provider.h"
#include "fake_operating_system.h"
#include "find_item.h"
#include "store/user_settings.h"
#include "test_data.h"
#include "widgets/settings/channel_order_state.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Checks the channel order editors on three levels: their state objects called directly, the QML
// editors worked by mouse and keys in a window, and the store opened again as after a restart.
// Each test starts with a fresh store and the channels 1 to 4, and some replace them by another
// number. A move is judged by the shared channel list and by the stored text, both in the form
// [2,1,3,4]. The two editors count differently: one takes a row and a step, the other a row and
// the gap it is dropped into.
Q_IMPORT_QML_PLUGIN(Vistaro_MediaPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_DataPlugin)

namespace {
// A guide with one channel per id, named K<id>.
QString guideOf(const QList<int> &ids)
{
    // One arg(id) call fills each %1 in the literal, so id 3 gets the name K3 and the address
    // ending in 3.ts, the same as makeChannels gives it.
    QString body;
    for (int id : ids)
        body += QStringLiteral("<channel id=\"%1\"><display-name>K%1</display-name><url>http://127.0.0.1:9/%1.ts</url>"
                               "<icon/></channel>").arg(id);
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n%1\n</tv>\n").arg(body);
}

// Channels with ids 1..count, named "K<id>".
Channels makeChannels(int count)
{
    // A count of 0 gives an empty list, which rowsFollowTheList uses.
    Channels channels;
    for (int id = 1; id <= count; ++id)
        channels.append(std::make_shared<Channel>(
            Channel{id, QStringLiteral("K%1").arg(id), QStringLiteral("http://127.0.0.1:9/%1.ts").arg(id), {}}));
    return channels;
}

// The ids of `channels` in order, e.g. "[2,1,3]", the form the order is stored in.
QString orderOf(const ChannelList &channels)
{
    // Read from the list as it stands, so the result can be compared directly with the stored
    // text; an empty list gives [].
    QStringList ids;
    for (const ChannelPtr &channel : channels.items())
        ids.append(QString::number(channel->id));
    return u'[' + ids.join(u',') + u']';
}
} // namespace

class TestChannelOrder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs init and cleanup around each data row, not just around each function, so no row
    // sees the order that another one left.
    void init();
    void cleanup();

    void buttonEditorOnWindowsOnly_data();
    void buttonEditorOnWindowsOnly();
    void buttonEditorMoves_data();
    void buttonEditorMoves();
    void dragEditorMoves_data();
    void dragEditorMoves();
    void rowsFollowTheList();
    void listAnnouncesMoves();
    void realButtonPress();
    void realDrag();
    void keyboardMoves_data();
    void keyboardMoves();
    void pageShowsTheEditorOfThisSystem();
    void orderSurvivesARestart();

private:
    void setUpData(int channelCount);
    // Hands the editor state the list and the store, as its editor does.
    template <typename State>
    std::unique_ptr<State> editorState()
    {
        // The state is given pointers into m_data. It has to be made after the last setUpData of a
        // test and not be used once that data is replaced.
        auto state = std::make_unique<State>();
        state->setChannels(&m_data->channels());
        state->setPreferences(&m_data->store());
        return state;
    }
    QString currentOrder() const { return orderOf(m_data->channels()); }
    // Nothing when the key is missing, which is how the tests tell an order that was never written
    // from a stored one.
    std::optional<QString> storedOrder() const { return m_data->store().getString(QStringLiteral("channel_order")); }
    void checkRows(const ChannelRowsState &state);
    // An editor (QML file of the settings module) in a window.
    QQuickItem *showEditor(const QString &file);
    QQuickItem *find(const QString &name) const
    {
        return findItem(m_window->contentItem(), name);
    }

    // Declared first and so destroyed last: the editor was given pointers to the list and the
    // store in here.
    std::unique_ptr<TestData> m_data;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<QQuickItem> m_editor;
};

void TestChannelOrder::initTestCase()
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

void TestChannelOrder::setUpData(int channelCount)
{
    // This replaces list and store together, so pointers to the former ones are dead afterwards.
    // The store starts without an order.
    m_data = std::make_unique<TestData>();
    m_data->channels().replaceAll(makeChannels(channelCount));
}

void TestChannelOrder::init()
{
    setUpData(4);
}

void TestChannelOrder::cleanup()
{
    // The editor goes first and the data last, because the editor's bindings may still read the
    // list and the store while it stands.
    m_editor.reset();
    m_window.reset();
    m_engine.reset();
    m_data.reset();
}

// The rows match the list: name, position as identity, shading.
void TestChannelOrder::checkRows(const ChannelRowsState &state)
{
    const QVariantList rows = state.widgets();
    const ChannelList &channels = m_data->channels();
    // The sizes are compared first, since the loop reads both lists with the same index.
    QCOMPARE(rows.size(), channels.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QVariantMap row = rows[i].toMap();
        // The key is the position, not the channel id: after a move to [2,1,3,4] the row with key
        // 0 shows K2.
        QCOMPARE(row.value("key").toString(), QString::number(i));
        QCOMPARE(row.value("name").toString(), channels.at(i)->name);
        // Shading goes by position as well, so a moved channel takes on the colour of its new
        // place: rows 0 and 2 are even, 1 and 3 odd.
        QCOMPARE(row.value("color").toString(),
                 QString::fromLatin1(i % 2 == 0 ? ChannelRowsState::evenRowColor : ChannelRowsState::oddRowColor));
    }
}

void TestChannelOrder::buttonEditorOnWindowsOnly_data()
{
    QTest::addColumn<FakeOperatingSystem::Kind>("kind");
    QTest::addColumn<bool>("buttons");
    QTest::newRow("Windows") << FakeOperatingSystem::Kind::Windows << true;
    QTest::newRow("Linux") << FakeOperatingSystem::Kind::Linux << false;
    QTest::newRow("macOS") << FakeOperatingSystem::Kind::MacOS << false;
}

void TestChannelOrder::buttonEditorOnWindowsOnly()
{
    QFETCH(FakeOperatingSystem::Kind, kind);
    QFETCH(bool, buttons);
    const FakeOperatingSystem system(kind);
    // The system is handed in, so the answers for all three can be checked on whatever machine
    // runs the test.
    QCOMPARE(ChannelOrderState(system).buttonEditor(), buttons);
}

void TestChannelOrder::buttonEditorMoves_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("expected");
    // The index counts from 0 and the step is -1 for up or 1 for down. Index 1 with step -1 swaps
    // the first two channels, [1,2,3,4] to [2,1,3,4]; a step that would leave the list changes
    // nothing.
    QTest::newRow("first row up: stays") << 4 << 0 << -1 << "[1,2,3,4]";
    QTest::newRow("last row down: stays") << 4 << 3 << 1 << "[1,2,3,4]";
    QTest::newRow("single channel up") << 1 << 0 << -1 << "[1]";
    QTest::newRow("single channel down") << 1 << 0 << 1 << "[1]";
    QTest::newRow("second row up") << 4 << 1 << -1 << "[2,1,3,4]";
    QTest::newRow("second row down") << 4 << 1 << 1 << "[1,3,2,4]";
    QTest::newRow("last row up") << 4 << 3 << -1 << "[1,2,4,3]";
}

// Every press stores the order, also when nothing moved.
void TestChannelOrder::buttonEditorMoves()
{
    QFETCH(int, count);
    QFETCH(int, index);
    QFETCH(int, step);
    QFETCH(QString, expected);
    // Replaces the four channels from init, and has to come before the state takes its pointers.
    setUpData(count);
    const auto state = editorState<MovableListWidgetState>();
    QSignalSpy rebuilt(state.get(), &ChannelRowsState::widgetsChanged);
    // The store has no order yet, so the one found below was written by this press, also in the
    // rows where nothing moves.
    QVERIFY(!storedOrder());

    state->onReorder(index, step);
    QCOMPARE(currentOrder(), expected);
    QCOMPARE(storedOrder(), std::optional<QString>(expected));
    // One rebuild for each press, no more, and also one when the press moved nothing.
    QCOMPARE(rebuilt.count(), 1);
    checkRows(*state);
}

void TestChannelOrder::dragEditorMoves_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("drop");
    QTest::addColumn<QString>("expected");
    // The drop is a gap, counted while the row is still in its place: 0 is above the first row and
    // 4 below the last of four. Moving down, the row ends one before the gap, as its own place
    // closes: row 0 in gap 3 gets index 2, [2,3,1,4]. Moving up, it ends at the gap's number: row
    // 3 in gap 1 gets index 1, [1,4,2,3].
    QTest::newRow("first row below the third (drop 3)") << 0 << 3 << "[2,3,1,4]";
    QTest::newRow("fourth row above the second (drop 1)") << 3 << 1 << "[1,4,2,3]";
    QTest::newRow("first row to the end (drop 4)") << 0 << 4 << "[2,3,4,1]";
    QTest::newRow("last row to the top (drop 0)") << 3 << 0 << "[4,1,2,3]";
    // Gaps 1 and 2 are the ones above and below row 1, so both drops leave it where it is.
    QTest::newRow("in place, gap above") << 1 << 1 << "[1,2,3,4]";
    QTest::newRow("in place, gap below") << 1 << 2 << "[1,2,3,4]";
}

void TestChannelOrder::dragEditorMoves()
{
    QFETCH(int, from);
    QFETCH(int, drop);
    QFETCH(QString, expected);
    const auto state = editorState<ReorderableListWidgetState>();
    QSignalSpy rebuilt(state.get(), &ChannelRowsState::widgetsChanged);

    state->onReorder(from, drop);
    QCOMPARE(currentOrder(), expected);
    // A drop in place is stored too: the rows that expect [1,2,3,4] find that text here, not an
    // empty store.
    QCOMPARE(storedOrder(), std::optional<QString>(expected));
    QCOMPARE(rebuilt.count(), 1);
    checkRows(*state);
}

void TestChannelOrder::rowsFollowTheList()
{
    setUpData(0);
    // The state made here is gone at the end of the line, before setUpData below replaces the list
    // it was given.
    QVERIFY(editorState<MovableListWidgetState>()->widgets().isEmpty());

    setUpData(5);
    const auto state = editorState<ReorderableListWidgetState>();
    checkRows(*state);
    // Last row to the top, then first row to the end: [5,1,2,3,4] and back to [1,2,3,4,5]. The
    // rows checked afterwards have been through two moves, over both ends of the list.
    state->onReorder(4, 0);
    state->onReorder(0, 5);
    QCOMPARE(currentOrder(), "[1,2,3,4,5]");
    checkRows(*state);
}

// Views of the shared list see each move as a move, and a refill as a reset.
void TestChannelOrder::listAnnouncesMoves()
{
    ChannelList &list = m_data->channels();
    // The tester watches the list for the rest of the test and turns a signal that does not fit
    // the rows into a test failure.
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy moved(&list, &QAbstractItemModel::rowsMoved);
    QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&list, &ChannelList::changed);

    const auto state = editorState<MovableListWidgetState>();
    state->onReorder(0, 1);
    QCOMPARE(moved.count(), 1);
    QCOMPARE(changed.count(), 1); // what watchers of the list (the overlay) redraw on
    // The names are read through the model's role, the way a view reads them, so this also shows
    // that the data fits the announced move.
    QCOMPARE(list.data(list.index(0), ChannelList::NameRole).toString(), QStringLiteral("K2"));
    QCOMPARE(list.data(list.index(1), ChannelList::NameRole).toString(), QStringLiteral("K1"));
    state->onReorder(3, 1); // nothing moves
    QCOMPARE(moved.count(), 1);

    list.replaceAll(makeChannels(2));
    QCOMPARE(reset.count(), 1);
    QCOMPARE(list.rowCount(), 2);
    // Two in all: one for the first move and one for the refill. The press on the last row adds
    // none.
    QCOMPARE(changed.count(), 2);
}

QQuickItem *TestChannelOrder::showEditor(const QString &file)
{
    // Gives null on failure and logs the QML errors, because QVERIFY returns without a value and
    // cannot be used in a function that has a result. The returned item still belongs to m_editor.
    m_engine = std::make_unique<QQmlEngine>();
    m_engine->addImportPath(QStringLiteral(":/"));
    m_window = std::make_unique<QQuickWindow>();
    m_window->resize(600, 400);
    QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/Vistaro/Settings/") + file));
    // List and store are set while the editor is being created, so its bindings find them when it
    // completes.
    m_editor.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
        {{QStringLiteral("channels"), QVariant::fromValue<QObject *>(&m_data->channels())},
         {QStringLiteral("preferences"), QVariant::fromValue<QObject *>(&m_data->store())}})));
    if (!m_editor) {
        qWarning() << component.errorString();
        return nullptr;
    }
    m_editor->setParentItem(m_window->contentItem());
    m_editor->setSize(m_window->size());
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        return nullptr;
    return m_editor.get();
}

void TestChannelOrder::realButtonPress()
{
    QVERIFY(showEditor(QStringLiteral("MovableListWidget.qml")));
    // The rows are made by a view and may come after the window is exposed, so the first button is
    // waited for.
    QTRY_VERIFY(find("down_0"));
    QQuickItem *down = find("down_0");
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                      down->mapToScene(QPointF(down->width() / 2, down->height() / 2)).toPoint());
    // No wait here: mouseClick delivers press and release before it returns, and the move must be
    // done and stored by then.
    QCOMPARE(currentOrder(), "[2,1,3,4]");
    QCOMPARE(storedOrder(), std::optional<QString>("[2,1,3,4]"));

    // Looked up only after the first move, as the rows are drawn anew and an item found earlier
    // might be gone. Row 3 holds channel 4, which goes up past channel 3.
    QQuickItem *up = find("up_3");
    QVERIFY(up);
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                      up->mapToScene(QPointF(up->width() / 2, up->height() / 2)).toPoint());
    QCOMPARE(currentOrder(), "[2,1,4,3]");
    // The rows are drawn anew in the new order.
    QTRY_VERIFY(find("row_2") && find("row_2")->property("modelData").toMap().value("name") == "K4");
}

// Press on the first row, move without waiting, release in the gap below the
// third row: the channel becomes the third.
void TestChannelOrder::realDrag()
{
    QVERIFY(showEditor(QStringLiteral("ReorderableListWidget.qml")));
    QTRY_VERIFY(find("row_3"));
    QQuickItem *first = find("row_0");
    QQuickItem *third = find("row_2");
    QQuickItem *fourth = find("row_3");
    QVERIFY(first && third && fourth);
    const QPoint start = first->mapToScene(QPointF(first->width() / 2, first->height() / 2)).toPoint();
    // Halfway between the bottom of the third row and the top of the fourth.
    const qreal gapY = (third->mapToScene(QPointF(0, third->height())).y() + fourth->mapToScene(QPointF(0, 0)).y()) / 2;
    // The pointer goes straight down. If the third row ends at 118 and the fourth begins at 122,
    // it is released at 120.
    const QPoint end(start.x(), qRound(gapY));

    QTest::mousePress(m_window.get(), Qt::LeftButton, {}, start);
    // Multiplied before dividing, because QPoint rounds to whole pixels. Over 125 pixels the tenth
    // step is 1250 / 10 = 125, exactly the end, while ten tenths rounded to 13 would stop at 130.
    for (int step = 1; step <= 10; ++step)
        QTest::mouseMove(m_window.get(), start + (end - start) * step / 10);
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, end);

    // The same result as row 0 with drop 3 in dragEditorMoves_data, so the gap under the pointer
    // was translated into that number.
    QCOMPARE(currentOrder(), "[2,3,1,4]");
    QCOMPARE(storedOrder(), std::optional<QString>("[2,3,1,4]"));
    QTRY_VERIFY(find("row_2") && find("row_2")->property("modelData").toMap().value("name") == "K1");
    // A plain tap moves nothing and stores nothing new.
    m_data->store().clear();
    // The store has just been emptied, so an order found below could only come from this tap.
    QQuickItem *row = find("row_1");
    QVERIFY(row);
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                      row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
    QCOMPARE(currentOrder(), "[2,3,1,4]");
    QVERIFY(!storedOrder());
}

void TestChannelOrder::keyboardMoves_data()
{
    QTest::addColumn<QString>("editor");
    for (const char *editor : {"MovableListWidget.qml", "ReorderableListWidget.qml"})
        QTest::newRow(editor) << QString::fromLatin1(editor);
}

// Both editors without a mouse: arrows move the frame, Ctrl+arrows move its
// channel and the frame with it; at the ends nothing moves.
void TestChannelOrder::keyboardMoves()
{
    QFETCH(QString, editor);
    QQuickItem *list = showEditor(editor);
    QVERIFY(list);
    QTRY_VERIFY(find("row_3"));
    // Key events go to the item with active focus, so without this the presses below would not
    // reach the list.
    list->forceActiveFocus(Qt::TabFocusReason);
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(m_window.get(), key, modifiers);
    };

    // The frame starts on row 0. Channel 1 goes down one place and the frame follows it to row 1.
    press(Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(currentOrder(), "[2,1,3,4]");
    QCOMPARE(list->property("currentIndex").toInt(), 1);
    // Two plain steps take the frame from row 1 to row 3, where channel 4 is. Ctrl+Up moves that
    // channel past channel 3, and the frame ends on row 2.
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    press(Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(currentOrder(), "[2,1,4,3]");
    QCOMPARE(storedOrder(), std::optional<QString>("[2,1,4,3]"));
    QCOMPARE(list->property("currentIndex").toInt(), 2);
    press(Qt::Key_Down);
    press(Qt::Key_Down, Qt::ControlModifier); // the last stays last
    // Three steps take the frame from row 3 to row 0, so that the next Ctrl+Up is tried on the
    // first channel.
    press(Qt::Key_Up);
    press(Qt::Key_Up);
    press(Qt::Key_Up);
    press(Qt::Key_Up, Qt::ControlModifier); // the first stays first
    QCOMPARE(currentOrder(), "[2,1,4,3]");
    QVERIFY(list->hasActiveFocus());
}

void TestChannelOrder::pageShowsTheEditorOfThisSystem()
{
    QVERIFY(showEditor(QStringLiteral("ChannelOrder.qml")));
    QTRY_VERIFY(find("row_0"));
    // The state object in the page's object tree tells which editor was loaded. Here the system
    // that runs the test decides, not a fake one.
    const bool buttons = m_editor->findChild<MovableListWidgetState *>() != nullptr;
    const bool drag = m_editor->findChild<ReorderableListWidgetState *>() != nullptr;
    QCOMPARE(buttons, OperatingSystem::running().isWindows());
    QCOMPARE(drag, !OperatingSystem::running().isWindows());
#ifdef Q_OS_LINUX
    // Both comparisons above ask OperatingSystem and would agree with a wrong answer, so on Linux
    // the result is also fixed by the build platform.
    QVERIFY(drag);
#endif
}

// The order stored by the editors is what the next start finds: the store
// opened afresh holds it.
void TestChannelOrder::orderSurvivesARestart()
{
    const auto editor = editorState<MovableListWidgetState>();
    // Channel 4 goes up twice: [1,2,4,3], then [1,4,2,3].
    editor->onReorder(3, -1);
    editor->onReorder(2, -1);
    QCOMPARE(currentOrder(), "[1,4,2,3]");

    // Restart: the store finishes its writes and is opened again.
    m_data->reopen();
    // storedOrder asks m_data for its store at each call, so this already reads the reopened one.
    QCOMPARE(storedOrder(), std::optional<QString>("[1,4,2,3]"));
    QCOMPARE(UserSettings(m_data->store()).channelOrder(), (QList<qint64>{1, 4, 2, 3}));

    // The same guide loaded again comes in the stored order.
    EpgProvider provider(m_data->store());
    // The guide lists its channels as 1, 2, 3, 4, so the different order in the result can only
    // come from the store.
    m_data->channels().replaceAll(provider.load(guideOf({1, 2, 3, 4})));
    QCOMPARE(currentOrder(), "[1,4,2,3]");
    const auto reopened = editorState<ReorderableListWidgetState>();
    // value(1) gives an empty value when the row is missing, so a list that is too short fails the
    // comparison.
    QCOMPARE(reopened->widgets().value(1).toMap().value("name").toString(), QStringLiteral("K4"));
}

QTEST_MAIN(TestChannelOrder)
#include "tst_channel_order.moc"
