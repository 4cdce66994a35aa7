// The channel order editors: the move rules of both, a real button press and
// a real drag in a window, the overlay following a move at once, and the
// order surviving a restart.

#include "epg/epg_provider.h"
#include "fake_media_player.h"
#include "find_item.h"
#include "globals/app.h"
#include "store/preference_store.h"
#include "widgets/controls/control_state.h"
#include "widgets/settings/channel_order_state.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Vistaro_MediaPlugin)
Q_IMPORT_QML_PLUGIN(Vistaro_SettingsPlugin)

namespace {
// Channels with ids 1..count, named "K<id>".
Channels makeChannels(int count)
{
    Channels channels;
    for (int id = 1; id <= count; ++id)
        channels.append(std::make_shared<Channel>(
            Channel{id, QStringLiteral("K%1").arg(id), QStringLiteral("http://127.0.0.1:9/%1.ts").arg(id), {}}));
    return channels;
}

// The ids of App::channels() in order, e.g. "[2,1,3]", the form the order is stored in.
QString currentOrder()
{
    QStringList ids;
    for (const ChannelPtr &channel : App::channels().items())
        ids.append(QString::number(channel->id));
    return u'[' + ids.join(u',') + u']';
}

QString guideOf(const QList<int> &ids)
{
    QString body;
    for (int id : ids)
        body += QStringLiteral("<channel id=\"%1\"><display-name>K%1</display-name><url>http://127.0.0.1:9/%1.ts</url>"
                               "<icon/></channel>").arg(id);
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n%1\n</tv>\n").arg(body);
}
} // namespace

class TestChannelOrder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void buttonEditorMoves_data();
    void buttonEditorMoves();
    void dragEditorMoves_data();
    void dragEditorMoves();
    void rowsFollowTheList();
    void listAnnouncesMoves();
    void realButtonPress();
    void realDrag();
    void pageShowsTheEditorOfThisSystem();
    void overlayFollowsAtOnce();
    void orderSurvivesARestart();

private:
    void setUpApp(int channelCount);
    void checkRows(const ChannelRowsState &state);
    // An editor (QML file of the settings module) in a window.
    QQuickItem *showEditor(const QString &file);
    QQuickItem *find(const QString &name) const
    {
        return findItem(m_window->contentItem(), name);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<QQuickItem> m_editor;
};

void TestChannelOrder::initTestCase()
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

void TestChannelOrder::setUpApp(int channelCount)
{
    App::resetForTests();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    auto opened = PreferenceStore::open(m_dir->path());
    QVERIFY2(opened.store, qPrintable(opened.error));
    App::setPreferences(std::move(opened.store));
    App::setChannels(std::make_unique<ChannelList>());
    App::channels().replaceAll(makeChannels(channelCount));
}

void TestChannelOrder::init()
{
    setUpApp(4);
}

void TestChannelOrder::cleanup()
{
    m_editor.reset();
    m_window.reset();
    m_engine.reset();
    App::resetForTests();
    m_dir.reset();
}

// The rows match App::channels(): name, position as identity, shading.
void TestChannelOrder::checkRows(const ChannelRowsState &state)
{
    const QVariantList rows = state.widgets();
    QCOMPARE(rows.size(), App::channels().size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QVariantMap row = rows[i].toMap();
        QCOMPARE(row.value("key").toString(), QString::number(i));
        QCOMPARE(row.value("name").toString(), App::channels().at(i)->name);
        QCOMPARE(row.value("color").toString(),
                 QString::fromLatin1(i % 2 == 0 ? ChannelRowsState::evenRowColor : ChannelRowsState::oddRowColor));
    }
}

void TestChannelOrder::buttonEditorMoves_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("expected");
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
    setUpApp(count);
    MovableListWidgetState state;
    QSignalSpy rebuilt(&state, &ChannelRowsState::widgetsChanged);
    QVERIFY(!App::preferences().getString("channel_order"));

    state.onReorder(index, step);
    QCOMPARE(currentOrder(), expected);
    QCOMPARE(App::preferences().getString("channel_order"), std::optional<QString>(expected));
    QCOMPARE(rebuilt.count(), 1);
    checkRows(state);
}

void TestChannelOrder::dragEditorMoves_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("drop");
    QTest::addColumn<QString>("expected");
    QTest::newRow("first row below the third (drop 3)") << 0 << 3 << "[2,3,1,4]";
    QTest::newRow("fourth row above the second (drop 1)") << 3 << 1 << "[1,4,2,3]";
    QTest::newRow("first row to the end (drop 4)") << 0 << 4 << "[2,3,4,1]";
    QTest::newRow("last row to the top (drop 0)") << 3 << 0 << "[4,1,2,3]";
    QTest::newRow("in place, gap above") << 1 << 1 << "[1,2,3,4]";
    QTest::newRow("in place, gap below") << 1 << 2 << "[1,2,3,4]";
}

void TestChannelOrder::dragEditorMoves()
{
    QFETCH(int, from);
    QFETCH(int, drop);
    QFETCH(QString, expected);
    ReorderableListWidgetState state;
    QSignalSpy rebuilt(&state, &ChannelRowsState::widgetsChanged);

    state.onReorder(from, drop);
    QCOMPARE(currentOrder(), expected);
    QCOMPARE(App::preferences().getString("channel_order"), std::optional<QString>(expected));
    QCOMPARE(rebuilt.count(), 1);
    checkRows(state);
}

void TestChannelOrder::rowsFollowTheList()
{
    setUpApp(0);
    MovableListWidgetState empty;
    QVERIFY(empty.widgets().isEmpty());

    setUpApp(5);
    ReorderableListWidgetState state;
    checkRows(state);
    state.onReorder(4, 0);
    state.onReorder(0, 5);
    QCOMPARE(currentOrder(), "[1,2,3,4,5]");
    checkRows(state);
}

// Views of the shared list see each move as a move, and a refill as a reset.
void TestChannelOrder::listAnnouncesMoves()
{
    ChannelList &list = App::channels();
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy moved(&list, &QAbstractItemModel::rowsMoved);
    QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&list, &ChannelList::changed);

    MovableListWidgetState state;
    state.onReorder(0, 1);
    QCOMPARE(moved.count(), 1);
    QCOMPARE(list.data(list.index(0), ChannelList::NameRole).toString(), QStringLiteral("K2"));
    QCOMPARE(list.data(list.index(1), ChannelList::NameRole).toString(), QStringLiteral("K1"));
    state.onReorder(3, 1); // nothing moves
    QCOMPARE(moved.count(), 1);

    list.replaceAll(makeChannels(2));
    QCOMPARE(reset.count(), 1);
    QCOMPARE(list.rowCount(), 2);
    QCOMPARE(changed.count(), 2);
}

QQuickItem *TestChannelOrder::showEditor(const QString &file)
{
    m_engine = std::make_unique<QQmlEngine>();
    m_engine->addImportPath(QStringLiteral(":/"));
    m_window = std::make_unique<QQuickWindow>();
    m_window->resize(600, 400);
    QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/Vistaro/Settings/") + file));
    m_editor.reset(qobject_cast<QQuickItem *>(component.create()));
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
    QTRY_VERIFY(find("down_0"));
    QQuickItem *down = find("down_0");
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                      down->mapToScene(QPointF(down->width() / 2, down->height() / 2)).toPoint());
    QCOMPARE(currentOrder(), "[2,1,3,4]");
    QCOMPARE(App::preferences().getString("channel_order"), std::optional<QString>("[2,1,3,4]"));

    QQuickItem *up = find("up_3");
    QVERIFY(up);
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                      up->mapToScene(QPointF(up->width() / 2, up->height() / 2)).toPoint());
    QCOMPARE(currentOrder(), "[2,1,4,3]");
    // The rows are drawn anew in the new order.
    QTRY_VERIFY(find("row_2")->property("modelData").toMap().value("name") == "K4");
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
    const QPoint start = first->mapToScene(QPointF(first->width() / 2, first->height() / 2)).toPoint();
    // Halfway between the bottom of the third row and the top of the fourth.
    const qreal gapY = (third->mapToScene(QPointF(0, third->height())).y() + fourth->mapToScene(QPointF(0, 0)).y()) / 2;
    const QPoint end(start.x(), qRound(gapY));

    QTest::mousePress(m_window.get(), Qt::LeftButton, {}, start);
    for (int step = 1; step <= 10; ++step)
        QTest::mouseMove(m_window.get(), start + (end - start) * step / 10);
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, end);

    QCOMPARE(currentOrder(), "[2,3,1,4]");
    QCOMPARE(App::preferences().getString("channel_order"), std::optional<QString>("[2,3,1,4]"));
    QTRY_VERIFY(find("row_2") && find("row_2")->property("modelData").toMap().value("name") == "K1");
    // A plain tap moves nothing and stores nothing new.
    App::preferences().clear();
    QQuickItem *row = find("row_1");
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                      row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
    QCOMPARE(currentOrder(), "[2,3,1,4]");
    QVERIFY(!App::preferences().getString("channel_order"));
}

void TestChannelOrder::pageShowsTheEditorOfThisSystem()
{
    QVERIFY(showEditor(QStringLiteral("ChannelOrder.qml")));
    QTRY_VERIFY(find("row_0"));
    const bool buttons = m_editor->findChild<MovableListWidgetState *>() != nullptr;
    const bool drag = m_editor->findChild<ReorderableListWidgetState *>() != nullptr;
    QCOMPARE(buttons, ChannelOrderState::buttonEditor());
    QCOMPARE(drag, !ChannelOrderState::buttonEditor());
#ifdef Q_OS_LINUX
    QVERIFY(drag);
#endif
}

// The overlay reads its number and neighbours from the shared list: a move
// shows at once, without a channel switch.
void TestChannelOrder::overlayFollowsAtOnce()
{
    FakeMediaPlayer player;
    ControlState overlay;
    overlay.setPlayer(&player);
    const ChannelNavigation &channels = *overlay.channels();
    QCOMPARE(channels.currentName(), QStringLiteral("K1"));
    QCOMPARE(channels.currentNumber(), 1);
    QSignalSpy redraw(&channels, &ChannelNavigation::changed);

    ReorderableListWidgetState editor;
    editor.onReorder(0, 3);
    QVERIFY(redraw.count() >= 1);
    QCOMPARE(channels.currentNumber(), 3);
    QCOMPARE(channels.previousChannelName(), QStringLiteral("K3"));
    QCOMPARE(channels.nextChannelName(), QStringLiteral("K4"));
    QCOMPARE(player.openedUrls.size(), 1);
}

void TestChannelOrder::orderSurvivesARestart()
{
    MovableListWidgetState editor;
    editor.onReorder(3, -1);
    editor.onReorder(2, -1);
    QCOMPARE(currentOrder(), "[1,4,2,3]");

    // Restart: close the store, open it again, load the same guide.
    const QString folder = m_dir->path();
    App::resetForTests();
    auto opened = PreferenceStore::open(folder);
    QVERIFY2(opened.store, qPrintable(opened.error));
    App::setPreferences(std::move(opened.store));
    App::setChannels(std::make_unique<ChannelList>());
    EpgProvider provider;
    App::channels().replaceAll(provider.load(guideOf({1, 2, 3, 4})));
    QCOMPARE(currentOrder(), "[1,4,2,3]");

    ReorderableListWidgetState reopened;
    QCOMPARE(reopened.widgets().value(1).toMap().value("name").toString(), QStringLiteral("K4"));
}

QTEST_MAIN(TestChannelOrder)
#include "tst_channel_order.moc"
