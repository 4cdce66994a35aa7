// What one screen does to another: the demo mode from the home screen's
// no-channels state through the diagnosis page to playback, what the overlay
// does while the diagnosis page deletes the stored settings and swaps the
// list, and the overlay following the channel order editor.

#include "build_config.h"
#include "root_window.h"
#include "shell/vistaro_state.h"
#include "widgets/controls/control_state.h"
#include "widgets/settings/channel_order.h"
#include "widgets/settings/channel_order_state.h"
#include "widgets/settings/diagnosis_state.h"

#include <QQuickStyle>
#include <QSignalSpy>

namespace {
void click(QQuickWindow *window, QQuickItem *item)
{
    QVERIFY(item);
    QVERIFY(item->isVisible());
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
}
} // namespace

class TestAcrossScreens : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Basic")); }
    void init()
    {
        m_data = std::make_unique<TestData>();
        m_data->channels().replaceAll(channelsWithIds({5, 3, 9}));
    }
    void cleanup() { m_data.reset(); }

    void demoModeFromTheHomeScreen();
    void playbackGoesOnAcrossDeleteAndDemo();
    void demoSetStoresNoChannelSwitch();
    void overlayFollowsTheOrderEditorAtOnce();

private:
    // An overlay state playing on `player` with the test's list and store.
    std::unique_ptr<ControlState> startOverlay(FakeMediaPlayer &player)
    {
        auto overlay = std::make_unique<ControlState>();
        overlay->setChannels(&m_data->channels());
        overlay->setPreferences(&m_data->store());
        overlay->setPlayer(&player);
        return overlay;
    }

    std::unique_ptr<DiagnosisState> diagnosis()
    {
        auto state = std::make_unique<DiagnosisState>();
        state->setPreferences(&m_data->store());
        state->setChannels(&m_data->channels());
        return state;
    }

    std::unique_ptr<TestData> m_data;
};

// The real root component after a start that found no channels: "Diagnose
// anzeigen" (Enter, the button has the focus) opens the page above the home
// screen; the demo mode closes it and the home screen plays the first demo
// channel.
void TestAcrossScreens::demoModeFromTheHomeScreen()
{
    m_data->channels().replaceAll({});
    RootWindow root(*m_data);
    root.load();
    if (QTest::currentTestFailed())
        return;
    QQuickWindow *window = root.window();
    auto *state = window->findChild<VistaroState *>();
    QVERIFY(state);
    QTRY_COMPARE(state->screen(), VistaroState::Screen::NoChannels);

    QTRY_VERIFY(window->activeFocusItem() && window->activeFocusItem()->property("text") == "Diagnose anzeigen");
    QTest::keyClick(window, Qt::Key_Return);
    root.waitForPages(2);

    click(window, root.item(QStringLiteral("demoButton")));
    QTRY_COMPARE(root.depth(), 1);
    QTRY_COMPARE(state->screen(), VistaroState::Screen::Playing);
    QTRY_COMPARE(root.player()->openedUrls, QStringList{QString::fromUtf8(BuildConfig::demoStreamUrl)});
    QCOMPARE(m_data->channels().size(), 15);
}

// Deleting the stored settings leaves playback alone; after the demo mode the
// channel that plays is no longer in the list (number 0) until the next
// switch, which finds the demo channels.
void TestAcrossScreens::playbackGoesOnAcrossDeleteAndDemo()
{
    m_data->store().setDouble(QStringLiteral("last_volume"), 0.3);
    FakeMediaPlayer player;
    const auto overlay = startOverlay(player);
    QCOMPARE(overlay->navigation()->currentName(), QStringLiteral("Kanal 5"));
    const QStringList opened = player.openedUrls;
    const QList<double> volumes = player.volumesSet;

    const auto page = diagnosis();
    page->computeRows();
    page->deleteLocalData();
    QCOMPARE(overlay->navigation()->currentNumber(), 1);
    QCOMPARE(player.openedUrls, opened);
    QCOMPARE(player.volumesSet, volumes);
    QVERIFY(player.devicesSet.isEmpty());

    page->activateDemoMode();
    QCOMPARE(overlay->navigation()->currentNumber(), 0);
    QCOMPARE(overlay->navigation()->currentName(), QStringLiteral("Kanal 5"));
    QCOMPARE(player.openedUrls, opened);
    overlay->nextChannel();
    QCOMPARE(overlay->navigation()->currentName(), QStringLiteral("Channel 1"));
    QCOMPARE(overlay->navigation()->currentNumber(), 1);
    QCOMPARE(player.openedUrls.last(), QString::fromUtf8(BuildConfig::demoStreamUrl));
}

// The demo set is for trying the program out: switching its channels and
// reordering them leave the user's stored channel and order as they were;
// a real guide's list is the user's again.
void TestAcrossScreens::demoSetStoresNoChannelSwitch()
{
    PreferenceStore &store = m_data->store();
    store.setInt(QStringLiteral("last_channel"), 3);
    ChannelOrder::saveChannelOrder(store, m_data->channels().items());
    const std::optional<QString> order = store.getString(QStringLiteral("channel_order"));

    FakeMediaPlayer player;
    const auto overlay = startOverlay(player);
    diagnosis()->activateDemoMode();
    overlay->nextChannel();
    overlay->nextChannel();
    QCOMPARE(overlay->navigation()->currentName(), QStringLiteral("Channel 2"));
    MovableListWidgetState buttons;
    buttons.setChannels(&m_data->channels());
    buttons.setPreferences(&store);
    buttons.onReorder(0, 1);
    QCOMPARE(store.getInt(QStringLiteral("last_channel")), std::optional<qint64>(3));
    QCOMPARE(store.getString(QStringLiteral("channel_order")), order);

    m_data->channels().replaceAll(channelsWithIds({5, 3, 9}));
    overlay->nextChannel();
    QCOMPARE(store.getInt(QStringLiteral("last_channel")), std::optional<qint64>(5));
}

// A move in the order editor changes the playing channel's number and
// neighbours at once, without reopening it.
void TestAcrossScreens::overlayFollowsTheOrderEditorAtOnce()
{
    m_data->channels().replaceAll(channelsWithIds({5, 3, 9}));
    FakeMediaPlayer player;
    const auto overlay = startOverlay(player);
    const ChannelNavigation &navigation = *overlay->navigation();
    QCOMPARE(navigation.currentName(), QStringLiteral("Kanal 5"));
    QCOMPARE(navigation.currentNumber(), 1);
    QSignalSpy redraw(&navigation, &ChannelNavigation::changed);

    ReorderableListWidgetState editor;
    editor.setChannels(&m_data->channels());
    editor.setPreferences(&m_data->store());
    editor.onReorder(0, 3);
    QVERIFY(redraw.count() >= 1);
    QCOMPARE(navigation.currentNumber(), 3);
    QCOMPARE(navigation.previousChannelName(), QStringLiteral("Kanal 9"));
    QCOMPARE(navigation.nextChannelName(), QStringLiteral("Kanal 3"));
    QCOMPARE(player.openedUrls.size(), 1);
}

QTEST_MAIN(TestAcrossScreens)
#include "tst_across_screens.moc"
