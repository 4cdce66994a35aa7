/*
 * Presses, drags and hovers a VolumeControlState wired to a fake player and a fresh preference
 * store, then checks the player's volume, the stored values, the icon and the pin reports. Qt Test
 * runs init and cleanup around each test and each data row, so a test starts from an empty m_data
 * and a volume of 0.5. Tests that need another start change the player or the store first and call
 * makeControl after that, because the control takes its remembered volume from the store while it
 * is set up.
 */
#include "fake_media_player.h"

#include "test_data.h"
#include "store/preference_store.h"
#include "widgets/controls/control_state.h"
#include "widgets/controls/volume_control_state.h"

#include <QSignalSpy>
#include <QTest>

using Icon = VolumeControlState::Icon;
using Region = VolumeControlState::Region;

// The volume button, its slider and how they share the volume rules with the
// mute key.
class VolumeControlTest : public QObject {
    Q_OBJECT

private:
    PreferenceStore &store() { return m_data->store(); }
    std::optional<double> stored(const char *key) { return store().getDouble(QLatin1String(key)); }

    // Set the player's volume and any stored values before calling this. The control points at the
    // store in m_data, so it must not outlive the test.
    std::unique_ptr<VolumeControlState> makeControl()
    {
        auto control = std::make_unique<VolumeControlState>();
        control->setPlayer(&m_player);
        control->setPreferences(&store());
        return control;
    }

    std::unique_ptr<TestData> m_data;
    // Lives across all tests, unlike m_data, so init has to put its volume back.
    FakeMediaPlayer m_player;

private slots:
    void init()
    {
        m_data = std::make_unique<TestData>();
        m_player.currentVolume = 0.5;
    }

    // The controls are locals of the tests, so they are gone before the store they point to is
    // freed here.
    void cleanup() { m_data.reset(); }

    void icon_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<Icon>("icon");
        // The first two rows pin the border: 0.5 itself still counts as quiet, and loud begins
        // above it.
        QTest::newRow("0.51 is loud") << 0.51 << Icon::Loud;
        QTest::newRow("0.5 is quiet") << 0.5 << Icon::Quiet;
        QTest::newRow("just above 0 is quiet") << 0.01 << Icon::Quiet;
        QTest::newRow("0 is muted") << 0.0 << Icon::Muted;
    }

    void icon()
    {
        QFETCH(double, volume);
        QFETCH(Icon, icon);
        m_player.currentVolume = volume;
        QCOMPARE(makeControl()->getIcon(), icon);
    }

    void pressMutesAndRestores()
    {
        m_player.currentVolume = 0.8;
        auto control = makeControl();
        // Muting from 0.8 stores two values: 0.8 as the volume to come back to and 0.0 as the last
        // volume.
        control->muteUnmute();
        QCOMPARE(m_player.volume(), 0.0);
        QCOMPARE(stored("unmuted_volume"), std::optional(0.8));
        QCOMPARE(stored("last_volume"), std::optional(0.0));
        QCOMPARE(control->getIcon(), Icon::Muted);

        // The second press finds the volume at 0 and so restores. It brings back 0.8 and stores
        // that as the last volume.
        control->muteUnmute();
        QCOMPARE(m_player.volume(), 0.8);
        QCOMPARE(stored("last_volume"), std::optional(0.8));
        QCOMPARE(control->getIcon(), Icon::Loud);
    }

    // The key restores the stored value, the button the value it read at its
    // creation (0.5 with nothing stored).
    void keyAndButtonRestoreDifferentValues()
    {
        auto control = makeControl();
        ControlState overlay;
        overlay.setChannels(&m_data->channels());
        overlay.setPreferences(&store());
        overlay.setPlayer(&m_player);
        // Moving the slider to 0.8 changes the volume but not unmuted_volume, so the 0.8 stored
        // below can only come from the key.
        control->sliderMoved(0.8);
        QCOMPARE(stored("unmuted_volume"), std::nullopt);
        overlay.keyPressed(Qt::Key_M, QStringLiteral("m"), false);
        overlay.keyReleased(Qt::Key_M, false);
        QCOMPARE(m_player.volume(), 0.0);
        QCOMPARE(stored("unmuted_volume"), std::optional(0.8));

        // The store now holds 0.8, yet the button goes back to 0.5: it uses its own remembered
        // value and does not read the key's.
        control->muteUnmute();
        QCOMPARE(m_player.volume(), 0.5);
        QCOMPARE(stored("last_volume"), std::optional(0.5));

        // Silences the player directly, past both controls, so that the next key press has to
        // unmute. It takes the stored 0.8, which the button's press left alone.
        m_player.setVolume(0.0);
        overlay.keyPressed(Qt::Key_M, QStringLiteral("m"), false);
        QCOMPARE(m_player.volume(), 0.8);
    }

    void sliderToZeroThenPress()
    {
        m_player.currentVolume = 0.6;
        // Differs from the player's 0.6, so the final check can tell the remembered volume from
        // the one before the drag.
        store().setDouble(QStringLiteral("unmuted_volume"), 0.3);
        auto control = makeControl(); // remembers 0.3
        control->sliderMoved(0.0);
        QCOMPARE(m_player.volume(), 0.0);
        QCOMPARE(stored("last_volume"), std::optional(0.0));
        QCOMPARE(stored("unmuted_volume"), std::optional(0.3)); // the slider leaves it
        control->muteUnmute();
        QCOMPARE(m_player.volume(), 0.3);
    }

    void pointerReports_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QList<bool>>("reports");
        QTest::addColumn<bool>("showSlider");

        using S = QStringList;
        using B = QList<bool>;
        QTest::newRow("onto the button") << S{"+button"} << B{true} << true;
        QTest::newRow("button, then away") << S{"+button", "-button"} << B{true, false} << false;
        QTest::newRow("button up onto the panel") << S{"+button", "-button", "+panel"} << B{true, false, true} << true;
        // Three events give four reports. Leaving the button reports false even though the pointer
        // is already on the panel, and a further true follows at once to keep the slider shown.
        QTest::newRow("panel's enter before the button's leave")
            << S{"+button", "+panel", "-button"} << B{true, true, false, true} << true;
        QTest::newRow("away from both") << S{"+button", "-button", "+panel", "-panel"} << B{true, false, true, false} << false;
    }

    void pointerReports()
    {
        QFETCH(QStringList, events);
        QFETCH(QList<bool>, reports);
        QFETCH(bool, showSlider);

        auto control = makeControl();
        QList<bool> heard;
        // Sender and receiver share a thread, so the reports are appended during the pointer calls
        // and no event loop is needed before comparing.
        connect(control.get(), &VolumeControlState::pinEvent, this, [&](bool pinned) { heard.append(pinned); });
        for (const QString &event : events) {
            // An event is a sign and a region: "+button" enters the button, "-panel" leaves the
            // panel. Any name but "button" counts as the panel.
            const Region region = event.mid(1) == QLatin1String("button") ? Region::Button : Region::Panel;
            if (event.startsWith(u'+'))
                control->pointerEntered(region);
            else
                control->pointerLeft(region);
        }
        QCOMPARE(heard, reports);
        QCOMPARE(control->showSlider(), showSlider);
    }
};

QTEST_GUILESS_MAIN(VolumeControlTest)
#include "tst_volume_control.moc"
