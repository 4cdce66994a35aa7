/*
 * Drives ControlState with keys and direct calls and checks what comes out at the other end:
 * addresses opened and volumes set on a fake player, requests made to a recording window service,
 * and values written to a preference store. The tests are mostly data-driven, a "_data" function
 * giving rows to the test of the same name. Each test first fills the data, then starts a state on
 * it, then acts; starting already opens one channel when the list has any, so later counts build
 * on that first entry. Channel ids are 100 plus the number unless another base is given, which is
 * how stored ids and numbers are compared.
 */
#include "fake_media_player.h"

#include "category_log.h"
#include "test_data.h"
#include "model/stream_address.h"
#include "platform/window_service.h"
#include "store/preference_store.h"
#include "store/user_settings.h"
#include "widgets/controls/control_state.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

namespace {

// Delays in milliseconds, short enough that tests can wait for real timers. Waits for something to
// happen allow a large multiple, such as 150 * 20 = 3000 ms, and end as soon as it does; waits
// that prove nothing happens last a few delays in full.
constexpr int shortHide = 150;
constexpr int shortNumberEntry = 150;
constexpr int shortDeviceRestore = 50;
constexpr int shortNotice = 150;

// Writes down the requests in order and changes no window. What ControlState says about full
// screen in these tests therefore comes from its own bookkeeping, not from an answer of the
// window.
class RecordingWindowService : public WindowService {
public:
    void enterFullScreen() override { requests.append(QStringLiteral("enter")); }
    void leaveFullScreen() override { requests.append(QStringLiteral("leave")); }
    QStringList requests;
};

// Unscoped so that the rows can store it as a plain int; the tests cast it back. The two Repeat
// kinds become the auto-repeat flag of keyPressed() and keyReleased().
enum EventKind { Press, RepeatPress, Release, RepeatRelease };

// The number is the one a channel was created with, not its present position: a channel created as
// 3 and moved to the front still has urlOf(3).
QString urlOf(int number)
{
    return numberedChannelAddress(number);
}

// Presses and lets go, so that the key is no longer held when the next one comes. A key left held
// could win over later keys and change what they do. The text goes with the press alone.
void typeKey(ControlState &state, int key, const QString &text = {})
{
    state.keyPressed(key, text, false);
    state.keyReleased(key, false);
}

// Qt's digit keys follow each other, so '5' gives Qt::Key_0 + 5 = Qt::Key_5. The string must hold
// digits only, because digitValue() is -1 for any other character.
void typeDigits(ControlState &state, const QString &digits)
{
    for (QChar digit : digits)
        typeKey(state, Qt::Key_0 + digit.digitValue(), QString(digit));
}

} // namespace

// Each row gets its own player, window service, data and state: init() makes the first two, the
// test makes the others through the helpers below, and cleanup() takes them down in a fixed order.
class ControlStateTest : public QObject {
    Q_OBJECT

private:
    // Both accessors go through m_data, so setUpData() must have run before either is used.
    PreferenceStore &store() { return m_data->store(); }
    ChannelList &channels() { return m_data->channels(); }

    // Replaces the whole data set, so call it before a state is started: a running state holds
    // pointers into the old one. A count of 0 gives an empty list.
    void setUpData(int channelCount)
    {
        m_data = std::make_unique<TestData>();
        channels().replaceAll(numberedChannels(channelCount));
    }

    // The delays come first because playback begins inside this function, with the last of
    // channels, store and player to be given. When it returns, the stored or the first channel is
    // already open and the volume set.
    std::unique_ptr<ControlState> startState()
    {
        auto state = std::make_unique<ControlState>();
        state->visibility()->setHideDelay(shortHide);
        state->numberEntry()->setDelay(shortNumberEntry);
        state->deviceRestore()->setDelay(shortDeviceRestore);
        state->notice()->setDuration(shortNotice);
        state->setWindowService(m_window);
        state->setChannels(&channels());
        state->setPreferences(&store());
        state->setPlayer(m_player.get());
        return state;
    }

    // Picks the first channel through the store, as a restart would, instead of switching to it.
    // The player thus has exactly one address opened and no switch has been made. `number` counts
    // from 1, the list from 0, and it must lie within the list.
    void startAtNumber(int channelCount, int number)
    {
        setUpData(channelCount);
        store().setInt(QStringLiteral("last_channel"), channels().at(number - 1)->id);
        m_state = startState();
        QCOMPARE(m_state->navigation()->currentNumber(), number);
    }

    // The state keeps plain pointers to the player, the list and the store, so it must be
    // destroyed before them. Declaring it last gives that order even without cleanup().
    std::unique_ptr<TestData> m_data;
    std::unique_ptr<FakeMediaPlayer> m_player;
    // Shared with the state, so the recorded requests stay readable here.
    std::shared_ptr<RecordingWindowService> m_window;
    std::unique_ptr<ControlState> m_state;

private slots:
    // Runs once before all tests; streamAddresses() reads the lines logged from then on.
    void initTestCase() { CategoryLog::start("vistaro.log"); }

    // Data and state are not made here because the number of channels and the stored values differ
    // from test to test.
    void init()
    {
        m_player = std::make_unique<FakeMediaPlayer>();
        m_window = std::make_shared<RecordingWindowService>();
    }

    // The state goes first, since its destruction still stops the player and needs it alive.
    // Resetting a state that a test has already removed does nothing.
    void cleanup()
    {
        m_state.reset();
        m_player.reset();
        m_data.reset();
    }

    // An invalid QVariant means that the key is not written at all, which differs from a stored 0.
    void startOfPlayback_data()
    {
        QTest::addColumn<QVariant>("lastChannel");
        QTest::addColumn<QVariant>("lastVolume");
        QTest::addColumn<int>("expectedNumber");
        QTest::addColumn<double>("expectedVolume");

        // Without stored values the first channel plays at half volume.
        QTest::newRow("nothing stored") << QVariant() << QVariant() << 1 << 0.5;
        QTest::newRow("stored channel") << QVariant(qint64(103)) << QVariant(0.8) << 3 << 0.8;
        // Id 999 is in no list, so the first channel is taken. The stored volume 0.0 is a real
        // value and must not be taken for a missing one, which would give 0.5.
        QTest::newRow("stored channel gone") << QVariant(qint64(999)) << QVariant(0.0) << 1 << 0.0;
        // A volume outside the range is brought to its nearest end, 7.5 to 1.0, and the stored
        // channel is still honoured.
        QTest::newRow("damaged volume") << QVariant(qint64(105)) << QVariant(7.5) << 5 << 1.0;
    }

    // Takes a copy of the store before starting and compares it afterwards, next to what the
    // player was told.
    void startOfPlayback()
    {
        QFETCH(QVariant, lastChannel);
        QFETCH(QVariant, lastVolume);
        QFETCH(int, expectedNumber);
        QFETCH(double, expectedVolume);

        setUpData(5);
        if (lastChannel.isValid())
            store().setInt(QStringLiteral("last_channel"), lastChannel.toLongLong());
        if (lastVolume.isValid())
            store().setDouble(QStringLiteral("last_volume"), lastVolume.toDouble());
        const QStringList keysBefore = store().keys();
        // The lambda is called on the spot, so the values are read before the state starts and
        // stay constant from there on.
        const auto storedBefore = [&] {
            QList<std::optional<PreferenceStore::Value>> values;
            for (const QString &key : keysBefore)
                values.append(store().get(key));
            return values;
        }();

        m_state = startState();

        // Comparing whole lists also catches a second opening or a volume set twice.
        QCOMPARE(m_player->openedUrls, QStringList{urlOf(expectedNumber)});
        QCOMPARE(m_player->volumesSet, QList<double>{expectedVolume});
        QCOMPARE(m_state->navigation()->currentNumber(), expectedNumber);
        QCOMPARE(m_state->navigation()->currentName(), QStringLiteral("Kanal %1").arg(expectedNumber));
        // Starting stores nothing and shows nothing.
        QCOMPARE(store().keys(), keysBefore);
        // Equal keys would not reveal a value that was overwritten, so each value is compared as
        // well.
        for (qsizetype i = 0; i < keysBefore.size(); ++i)
            QVERIFY(store().get(keysBefore.at(i)) == storedBefore.at(i));
        // Being hidden now is not enough: shownOnce() would tell of an overlay that had come and
        // gone during the start.
        QVERIFY(m_state->visibility()->hidden());
        QVERIFY(!m_state->visibility()->shownOnce());
    }

    // Playback waits for the player, the channel list and the store, given
    // in any order, and starts with the last of them: the stored channel
    // and volume are read from the store given.
    void startsOnceEverythingIsGiven_data()
    {
        QTest::addColumn<QString>("givenLast");
        QTest::newRow("player last") << "player";
        QTest::newRow("channel list last") << "channels";
        QTest::newRow("store last") << "store";
    }

    // Gives two of the three, checks that the player is untouched, then gives the third and
    // expects the start at once, without waiting for the event loop.
    void startsOnceEverythingIsGiven()
    {
        QFETCH(QString, givenLast);

        setUpData(5);
        store().setInt(QStringLiteral("last_channel"), 103);
        store().setDouble(QStringLiteral("last_volume"), 0.8);
        // Built by hand because startState() gives everything in one fixed order, and the order is
        // what varies here.
        m_state = std::make_unique<ControlState>();
        const auto give = [this](const QString &what) {
            if (what == QLatin1String("player"))
                m_state->setPlayer(m_player.get());
            else if (what == QLatin1String("channels"))
                m_state->setChannels(&channels());
            else
                m_state->setPreferences(&store());
        };
        // Gives the other two in the order player, channels, store. For "channel list last" that
        // is the player, then the store.
        for (const QString &what : {QStringLiteral("player"), QStringLiteral("channels"), QStringLiteral("store")}) {
            if (what != givenLast)
                give(what);
        }
        // The volume must wait as well as the channel: set too early, it could not be the stored
        // 0.8.
        QVERIFY(m_player->openedUrls.isEmpty());
        QVERIFY(m_player->volumesSet.isEmpty());

        give(givenLast);
        QCOMPARE(m_player->openedUrls, QStringList{urlOf(3)});
        QCOMPARE(m_player->volumesSet, QList<double>{0.8});
        QCOMPARE(m_state->navigation()->currentNumber(), 3);
    }

    // With an empty list nothing is opened, yet the volume is still set to its default of 0.5.
    // Number 0 and a null channel stand for "none playing".
    void startWithoutChannels()
    {
        setUpData(0);
        m_state = startState();
        QVERIFY(m_player->openedUrls.isEmpty());
        QCOMPARE(m_player->volumesSet, QList<double>{0.5});
        QCOMPARE(m_state->navigation()->currentNumber(), 0);
        QVERIFY(!m_state->navigation()->currentChannel());
    }

    // Each row holds some keys, sends one more event and names the difference it makes. A press,
    // or the real release of a key, acts on the keys then held, and the first of them in a fixed
    // order wins, not the newest. The rows pin down that order and what each key changes.
    void keyboard_data()
    {
        QTest::addColumn<QList<int>>("heldBefore");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("channelStep");
        QTest::addColumn<double>("volumeChange");
        // Counts requests of either kind: the row for F expects 1 for "enter".
        QTest::addColumn<int>("leaveRequests");
        // The state after the whole row: "up released" expects true because the earlier press of
        // Up showed the overlay.
        QTest::addColumn<bool>("shown");
        QTest::addColumn<qint64>("typedNumber"); // -1: no entry runs

        using L = QList<int>;
        QTest::newRow("up") << L{} << int(Press) << int(Qt::Key_Up) << "" << 1 << 0.0 << 0 << true << qint64(-1);
        QTest::newRow("down") << L{} << int(Press) << int(Qt::Key_Down) << "" << -1 << 0.0 << 0 << true << qint64(-1);
        // A held key steps again with each auto-repeat press. Holding Up took 3 to 4, and the
        // repeat takes it to 5.
        QTest::newRow("up repeated") << L{Qt::Key_Up} << int(RepeatPress) << int(Qt::Key_Up) << "" << 1 << 0.0 << 0 << true << qint64(-1);
        // After a real release no key is left to act, so nothing steps.
        QTest::newRow("up released") << L{Qt::Key_Up} << int(Release) << int(Qt::Key_Up) << "" << 0 << 0.0 << 0 << true << qint64(-1);
        // Qt sends a release before each auto-repeat press. It must not step, and must not count
        // as the key being let go.
        QTest::newRow("up repeat release") << L{Qt::Key_Up} << int(RepeatRelease) << int(Qt::Key_Up) << "" << 0 << 0.0 << 0 << true << qint64(-1);
        // Two keys are held, and still neither may act on an auto-repeat release: no step and no
        // change of volume.
        QTest::newRow("up repeat release while M held") << L{Qt::Key_M, Qt::Key_Up} << int(RepeatRelease) << int(Qt::Key_Up) << "" << 0 << 0.0 << 0 << true << qint64(-1);
        // Down is looked at before Up. Holding Down took 3 to 2, and pressing Up then takes 2 to 1
        // because Down acts again.
        QTest::newRow("down held beats up") << L{Qt::Key_Down} << int(Press) << int(Qt::Key_Up) << "" << -1 << 0.0 << 0 << true << qint64(-1);
        // Up is looked at before plus, so the volume stays as it was.
        QTest::newRow("up held beats plus") << L{Qt::Key_Plus} << int(Press) << int(Qt::Key_Up) << "" << 1 << 0.0 << 0 << true << qint64(-1);
        QTest::newRow("plus") << L{} << int(Press) << int(Qt::Key_Plus) << "+" << 0 << 0.05 << 0 << false << qint64(-1);
        QTest::newRow("plus repeated") << L{Qt::Key_Plus} << int(RepeatPress) << int(Qt::Key_Plus) << "+" << 0 << 0.05 << 0 << false << qint64(-1);
        QTest::newRow("minus") << L{} << int(Press) << int(Qt::Key_Minus) << "-" << 0 << -0.05 << 0 << false << qint64(-1);
        // Muting takes the volume from 0.5 to 0, hence -0.5, and leaves the overlay hidden.
        QTest::newRow("mute") << L{} << int(Press) << int(Qt::Key_M) << "m" << 0 << -0.5 << 0 << false << qint64(-1);
        // Letting go of any key acts on those still held. M muted 0.5 to 0 while being held, and
        // the release of A makes it toggle back to 0.5, hence +0.5.
        QTest::newRow("other key released while M held") << L{Qt::Key_M} << int(Release) << int(Qt::Key_A) << "" << 0 << 0.5 << 0 << false << qint64(-1);
        // Escape asks to leave full screen even when the state is not in it, and it shows the
        // overlay.
        QTest::newRow("escape") << L{} << int(Press) << int(Qt::Key_Escape) << "\x1b" << 0 << 0.0 << 1 << true << qint64(-1);
        QTest::newRow("digit") << L{} << int(Press) << int(Qt::Key_4) << "4" << 0 << 0.0 << 0 << true << qint64(4);
        // Up acts in place of the digit, so 4 steps to 5 and no number entry begins.
        QTest::newRow("digit while up held") << L{Qt::Key_Up} << int(Press) << int(Qt::Key_4) << "4" << 1 << 0.0 << 0 << true << qint64(-1);
        QTest::newRow("digit released") << L{} << int(Release) << int(Qt::Key_4) << "" << 0 << 0.0 << 0 << false << qint64(-1);
        QTest::newRow("letter") << L{} << int(Press) << int(Qt::Key_A) << "a" << 0 << 0.0 << 0 << false << qint64(-1);
        QTest::newRow("shift") << L{} << int(Press) << int(Qt::Key_Shift) << "" << 0 << 0.0 << 0 << false << qint64(-1);
        // Backspace, F and S come after the earlier rows: a held key of those wins.
        QTest::newRow("backspace without a channel before") << L{} << int(Press) << int(Qt::Key_Backspace) << "\b" << 0 << 0.0 << 0 << false << qint64(-1);
        // The held Up steps once more, from 4 to 5; Backspace would have gone back to 3.
        QTest::newRow("backspace while up held") << L{Qt::Key_Up} << int(Press) << int(Qt::Key_Backspace) << "\b" << 1 << 0.0 << 0 << true << qint64(-1);
        QTest::newRow("F enters full screen") << L{} << int(Press) << int(Qt::Key_F) << "f" << 0 << 0.0 << 1 << false << qint64(-1);
        QTest::newRow("F released") << L{} << int(Release) << int(Qt::Key_F) << "" << 0 << 0.0 << 0 << false << qint64(-1);
        QTest::newRow("F while down held") << L{Qt::Key_Down} << int(Press) << int(Qt::Key_F) << "f" << -1 << 0.0 << 0 << true << qint64(-1);
        // Plus raised 0.5 to 0.55 while being held and raises it to 0.6 now; F sends no request.
        QTest::newRow("F while plus held") << L{Qt::Key_Plus} << int(Press) << int(Qt::Key_F) << "f" << 0 << 0.05 << 0 << false << qint64(-1);
        QTest::newRow("S shows the overlay") << L{} << int(Press) << int(Qt::Key_S) << "s" << 0 << 0.0 << 0 << true << qint64(-1);
        // M wins and unmutes, so S neither marks a channel nor shows the overlay.
        QTest::newRow("S while M held") << L{Qt::Key_M} << int(Press) << int(Qt::Key_S) << "s" << 0 << 0.5 << 0 << false << qint64(-1);
    }

    // Measures differences, not end values: the held keys act when they are pressed, and their
    // effect belongs to the starting point.
    void keyboard()
    {
        QFETCH(QList<int>, heldBefore);
        QFETCH(int, kind);
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(int, channelStep);
        QFETCH(double, volumeChange);
        QFETCH(int, leaveRequests);
        QFETCH(bool, shown);
        QFETCH(qint64, typedNumber);

        startAtNumber(5, 3);
        // Set on the player itself, so the state can only know this volume by asking the player.
        m_player->currentVolume = 0.5;
        for (int held : heldBefore)
            m_state->keyPressed(held, {}, false);

        // Read after the held keys have acted, so that only the one event below is measured.
        const int numberBefore = m_state->navigation()->currentNumber();
        const double volumeBefore = m_player->volume();
        const qsizetype opensBefore = m_player->openedUrls.size();

        switch (EventKind(kind)) {
        case Press: m_state->keyPressed(key, text, false); break;
        case RepeatPress: m_state->keyPressed(key, text, true); break;
        case Release: m_state->keyReleased(key, false); break;
        case RepeatRelease: m_state->keyReleased(key, true); break;
        }

        // Counts from 0, steps and counts from 1 again. The added 5 keeps the left side of % from
        // being negative: channel 1 with step -1 gives (1 - 1 - 1 + 5) % 5 + 1 = 5.
        const int expectedNumber = (numberBefore - 1 + channelStep + 5) % 5 + 1;
        QCOMPARE(m_state->navigation()->currentNumber(), expectedNumber);
        // One step opens exactly one channel, and an event without a step opens none.
        QCOMPARE(m_player->openedUrls.size(), opensBefore + (channelStep != 0 ? 1 : 0));
        if (channelStep != 0) {
            QCOMPARE(m_player->openedUrls.last(), urlOf(expectedNumber));
            QCOMPARE(store().getInt(QStringLiteral("last_channel")), std::optional<qint64>(100 + expectedNumber));
        }
        // Steps of 0.05 are not exact in binary, so the comparison allows a tiny difference.
        QVERIFY(qAbs(m_player->volume() - (volumeBefore + volumeChange)) < 1e-9);
        QCOMPARE(m_window->requests.size(), leaveRequests);
        QCOMPARE(!m_state->visibility()->hidden(), shown);
        // -1 in the column stands for no entry, and then inputNumber() reads 0. The separate flag
        // is what tells that from a typed 0.
        QCOMPARE(m_state->numberEntry()->enteringNumbers(), typedNumber >= 0);
        QCOMPARE(m_state->numberEntry()->inputNumber(), typedNumber >= 0 ? typedNumber : 0);
    }

    // E, F1 and G ask for the pages above the playback; as every other key
    // they act only when no key of an earlier row is held.
    void pageKeys_data()
    {
        QTest::addColumn<QList<int>>("heldBefore");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("key");
        QTest::addColumn<QList<int>>("requests"); // settings, key list, guide

        using L = QList<int>;
        QTest::newRow("E") << L{} << int(Press) << int(Qt::Key_E) << L{1, 0, 0};
        QTest::newRow("F1") << L{} << int(Press) << int(Qt::Key_F1) << L{0, 1, 0};
        QTest::newRow("G") << L{} << int(Press) << int(Qt::Key_G) << L{0, 0, 1};
        QTest::newRow("E released") << L{} << int(Release) << int(Qt::Key_E) << L{0, 0, 0};
        // Up is held and wins, so the press steps the channel again and no page is asked for.
        QTest::newRow("E while up held") << L{Qt::Key_Up} << int(Press) << int(Qt::Key_E) << L{0, 0, 0};
        // F1 is looked at before E, so it wins although E was down first.
        QTest::newRow("F1 while E held") << L{Qt::Key_E} << int(Press) << int(Qt::Key_F1) << L{0, 1, 0};
        // E is looked at before G: the press of G asks for the settings once more and not for the
        // guide.
        QTest::newRow("G while E held") << L{Qt::Key_E} << int(Press) << int(Qt::Key_G) << L{1, 0, 0};
        QTest::newRow("another letter") << L{} << int(Press) << int(Qt::Key_A) << L{0, 0, 0};
    }

    void pageKeys()
    {
        QFETCH(QList<int>, heldBefore);
        QFETCH(int, kind);
        QFETCH(int, key);
        QFETCH(QList<int>, requests);

        startAtNumber(5, 3);
        for (int held : heldBefore)
            m_state->keyPressed(held, {}, false);
        // The spies start after the held keys are down. A held E has already asked for the
        // settings, and that request must not be counted.
        QSignalSpy settings(m_state.get(), &ControlState::settingsRequested);
        QSignalSpy keyHelp(m_state.get(), &ControlState::keyHelpRequested);
        QSignalSpy guide(m_state.get(), &ControlState::guideRequested);
        if (EventKind(kind) == Press)
            m_state->keyPressed(key, {}, false);
        else
            m_state->keyReleased(key, false);
        QCOMPARE((QList<int>{int(settings.size()), int(keyHelp.size()), int(guide.size())}), requests);
    }

    // Ctrl+F asks for the guide with its search; a key of an earlier row
    // held down wins, and F or Ctrl alone ask for nothing.
    void guideSearchKey_data()
    {
        QTest::addColumn<QList<int>>("heldBefore");
        QTest::addColumn<int>("key");
        QTest::addColumn<QList<int>>("requests"); // guide with search, guide, settings
        QTest::addColumn<int>("opens"); // channels opened by the press

        using L = QList<int>;
        QTest::newRow("Ctrl+F") << L{Qt::Key_Control} << int(Qt::Key_F) << L{1, 0, 0} << 0;
        // The pair counts in either order; here the press of Ctrl completes it.
        QTest::newRow("F held, then Ctrl") << L{Qt::Key_F} << int(Qt::Key_Control) << L{1, 0, 0} << 0;
        QTest::newRow("F alone") << L{} << int(Qt::Key_F) << L{0, 0, 0} << 0;
        QTest::newRow("Ctrl alone") << L{} << int(Qt::Key_Control) << L{0, 0, 0} << 0;
        // Ctrl changes nothing for other letters: with G it asks for the plain guide.
        QTest::newRow("Ctrl+G is G") << L{Qt::Key_Control} << int(Qt::Key_G) << L{0, 1, 0} << 0;
        // E is looked at before the pair, so the settings are asked for again and the search is
        // not.
        QTest::newRow("Ctrl+F while E held") << L{Qt::Key_E, Qt::Key_Control} << int(Qt::Key_F) << L{0, 0, 1} << 0;
        // Up wins and opens one more channel, which the last column counts.
        QTest::newRow("Ctrl+F while up held") << L{Qt::Key_Up, Qt::Key_Control} << int(Qt::Key_F) << L{0, 0, 0} << 1;
    }

    void guideSearchKey()
    {
        QFETCH(QList<int>, heldBefore);
        QFETCH(int, key);

        startAtNumber(5, 3);
        for (int held : heldBefore)
            m_state->keyPressed(held, {}, false);
        QSignalSpy search(m_state.get(), &ControlState::guideSearchRequested);
        QSignalSpy guide(m_state.get(), &ControlState::guideRequested);
        QSignalSpy settings(m_state.get(), &ControlState::settingsRequested);
        const qsizetype opened = m_player->openedUrls.size();
        // Ctrl+F carries the control character 0x06 as its text. The row "F alone" sends the same
        // text and expects no request, so the search must depend on the held keys and not on the
        // text.
        m_state->keyPressed(key, key == Qt::Key_F ? QStringLiteral("\x06") : QString(), false);
        QTEST((QList<int>{int(search.size()), int(guide.size()), int(settings.size())}), "requests");
        QTEST(int(m_player->openedUrls.size() - opened), "opens");
    }

    // A release that goes to another window is not seen here, so losing the focus must clear the
    // held keys. Up takes 3 to 4; were it still held, the 2 would step on to 5 and start no entry.
    void focusLossForgetsHeldKeys()
    {
        startAtNumber(5, 3);
        m_state->keyPressed(Qt::Key_Up, {}, false);
        m_state->releaseAllKeys();
        typeKey(*m_state, Qt::Key_2, QStringLiteral("2"));
        QCOMPARE(m_state->navigation()->currentNumber(), 4);
        QVERIFY(m_state->numberEntry()->enteringNumbers());
    }

    // Shift+"=" pressed, Shift let go first: the key comes back up as "=".
    // It must count as released, or every later key steps the volume again.
    void keyReleasedUnderAnotherName()
    {
        startAtNumber(5, 3);
        m_player->currentVolume = 0.5;
        // The fourth argument names the physical key. The press and the release below share it
        // although their Qt keys differ, and only this ties the two together.
        constexpr quint32 equalsKey = 21;
        m_state->keyPressed(Qt::Key_Shift, {}, false, 50);
        m_state->keyPressed(Qt::Key_Plus, QStringLiteral("+"), false, equalsKey);
        m_state->keyReleased(Qt::Key_Shift, false, 50);
        // The press and the release of Shift (with "+" still held) step it.
        QVERIFY(qAbs(m_player->volume() - 0.6) < 1e-9);
        // Carries the code of the key pressed as plus, so plus must leave the held keys here.
        m_state->keyReleased(Qt::Key_Equal, false, equalsKey);
        // Left itself changes no volume. With plus still held, this press would take 0.6 to 0.65.
        m_state->keyPressed(Qt::Key_Left, {}, false, 113);
        QVERIFY(qAbs(m_player->volume() - 0.6) < 1e-9);
    }

    // The list is a ring: up from 4 of 4 gives 1, down from 1 gives 4, and a single channel is its
    // own neighbour on both sides.
    void neighbours_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("expected");

        QTest::newRow("single channel up") << 1 << 1 << int(Qt::Key_Up) << 1;
        QTest::newRow("single channel down") << 1 << 1 << int(Qt::Key_Down) << 1;
        QTest::newRow("last up wraps") << 4 << 4 << int(Qt::Key_Up) << 1;
        QTest::newRow("first down wraps") << 4 << 1 << int(Qt::Key_Down) << 4;
        QTest::newRow("middle up") << 4 << 2 << int(Qt::Key_Up) << 3;
        QTest::newRow("middle down") << 4 << 2 << int(Qt::Key_Down) << 1;
    }

    void neighbours()
    {
        QFETCH(int, count);
        QFETCH(int, number);
        QFETCH(int, key);
        QFETCH(int, expected);

        startAtNumber(count, number);
        // The name announced is checked before the key is pressed and must be that of the channel
        // the key then opens.
        QCOMPARE(key == Qt::Key_Up ? m_state->navigation()->nextChannelName() : m_state->navigation()->previousChannelName(),
                 QStringLiteral("Kanal %1").arg(expected));
        typeKey(*m_state, key);
        // Also the channel that already plays is opened again and stored again.
        QCOMPARE(m_player->openedUrls, (QStringList{urlOf(number), urlOf(expected)}));
        QCOMPARE(m_state->navigation()->currentNumber(), expected);
        QCOMPARE(store().getInt(QStringLiteral("last_channel")), std::optional<qint64>(100 + expected));
    }

    void neighboursFollowReordering()
    {
        // The order afterwards is 1, 3, 4, 2 by original number.
        startAtNumber(4, 2);
        channels().move(1, 3); // the current channel becomes number 4
        QCOMPARE(m_state->navigation()->currentNumber(), 4);
        // From the last place the next channel is the first. A remembered old number 2 would lead
        // to place 3 instead, the original channel 4.
        m_state->nextChannel();
        QCOMPARE(m_player->openedUrls.last(), urlOf(1));
    }

    // What the guide names as a channel's address, and what reaches the
    // player: an address of a live stream, trimmed, or nothing at all.
    void streamAddresses_data()
    {
        // `opened` is empty for an address that must be refused; `scheme` is named even then,
        // because the log line needs it.
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("opened"); // empty: refused
        QTest::addColumn<QString>("scheme");

        QTest::newRow("http") << "http://127.0.0.1:8090/live/1.ts" << "http://127.0.0.1:8090/live/1.ts" << "http";
        QTest::newRow("https, HLS") << "https://tv.example/1/index.m3u8" << "https://tv.example/1/index.m3u8" << "https";
        QTest::newRow("udp multicast") << "udp://@239.0.0.1:1234" << "udp://@239.0.0.1:1234" << "udp";
        QTest::newRow("rtp multicast") << "rtp://239.0.0.2:5004" << "rtp://239.0.0.2:5004" << "rtp";
        QTest::newRow("rtsp") << "rtsp://127.0.0.1/ch1" << "rtsp://127.0.0.1/ch1" << "rtsp";
        QTest::newRow("rtmp") << "rtmp://127.0.0.1/live/ch1" << "rtmp://127.0.0.1/live/ch1" << "rtmp";
        // The scheme is compared and reported in lower case, while the address reaches the player
        // as it was written.
        QTest::newRow("upper-case scheme") << "HTTP://127.0.0.1/1.ts" << "HTTP://127.0.0.1/1.ts" << "http";
        QTest::newRow("pretty-printed, on its own line")
            << "\n      http://127.0.0.1:8090/live/2.ts\n    " << "http://127.0.0.1:8090/live/2.ts" << "http";
        QTest::newRow("tabs and CR LF") << "\t\r\nudp://@239.0.0.1:1234\r\n" << "udp://@239.0.0.1:1234" << "udp";

        QTest::newRow("local file") << "file:///etc/passwd" << "" << "file";
        QTest::newRow("screen") << "screen://" << "" << "screen";
        QTest::newRow("camera") << "v4l2:///dev/video0" << "" << "v4l2";
        QTest::newRow("microphone") << "alsa://hw:0" << "" << "alsa";
        QTest::newRow("windows capture") << "dshow://" << "" << "dshow";
        QTest::newRow("network share") << "smb://attacker.example/share/x.ts" << "" << "smb";
        // The blanks go before the scheme is read, so they cannot hide it.
        QTest::newRow("file behind blanks") << "  file:///etc/passwd" << "" << "file";
        QTest::newRow("no scheme, a path") << "/home/user/video.ts" << "" << "";
        // What stands before the first colon counts as the scheme, so a drive letter reads as
        // scheme "c" and the address is refused.
        QTest::newRow("windows drive") << "C:\\Users\\x.ts" << "" << "c";
        // An accepted scheme is not enough: nothing follows it, so there is nothing to play.
        QTest::newRow("scheme alone") << "http:" << "" << "http";
        QTest::newRow("empty") << "" << "" << "";
        QTest::newRow("blanks only") << " \n " << "" << "";
    }

    // Checks the same address twice, first with StreamAddress alone and then by switching to a
    // channel that has it.
    void streamAddresses()
    {
        QFETCH(QString, address);
        QFETCH(QString, opened);
        QFETCH(QString, scheme);

        const std::optional<StreamAddress> checked = StreamAddress::from(address);
        QCOMPARE(checked.has_value(), !opened.isEmpty());
        QCOMPARE(checked ? checked->text() : QString(), opened);
        QCOMPARE(StreamAddress::schemeOf(address), scheme);
        if (checked)
            QCOMPARE(checked->scheme(), scheme);

        // Through the overlay: a refused channel stays in the list and plays
        // nothing, with one log line naming it and the scheme.
        setUpData(2);
        // Channel 2 gets the address before the start. Channel 1 plays first and keeps its
        // ordinary address, so the switch is what brings the tested one in.
        channels().at(1)->url = address;
        m_state = startState();
        // Drops what the start logged, so that the refusals counted below come from the switch.
        CategoryLog::clear();
        m_state->nextChannel();
        // The switch itself counts even when the address is refused: channel 2 becomes the current
        // one and is stored.
        QCOMPARE(m_state->navigation()->currentNumber(), 2);
        QCOMPARE(store().getInt(QStringLiteral("last_channel")), std::optional<qint64>(102));
        const QStringList refusals = CategoryLog::lines().filter(QStringLiteral("not played"));
        if (opened.isEmpty()) {
            QCOMPARE(m_player->openedUrls, QStringList{urlOf(1)});
            // Without this stop the old picture would go on under the new channel's name.
            QCOMPARE(m_player->stopCount, 1); // the previous channel's picture goes
            QCOMPARE(refusals.size(), 1);
            // The line must name the channel and the scheme, both in quotes, with "(none)"
            // standing for an address without a scheme.
            QVERIFY2(refusals.first().contains(QStringLiteral("\"Kanal 2\""))
                         && refusals.first().contains(QStringLiteral("\"%1\"").arg(scheme.isEmpty() ? QStringLiteral("(none)") : scheme)),
                     qPrintable(refusals.first()));
        } else {
            QCOMPARE(m_player->openedUrls, (QStringList{urlOf(1), opened}));
            QCOMPARE(m_player->stopCount, 0);
            QVERIFY(refusals.isEmpty());
        }
    }

    // A current channel that is no longer in the list has no place to step from, so Up begins at
    // the front and Down at the end.
    void currentChannelLeftTheList_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("expected");
        QTest::newRow("up gives the first") << int(Qt::Key_Up) << 1;
        QTest::newRow("down gives the last") << int(Qt::Key_Down) << 4;
    }

    void currentChannelLeftTheList()
    {
        QFETCH(int, key);
        QFETCH(int, expected);

        startAtNumber(3, 2);
        const ChannelPtr before = m_state->navigation()->currentChannel();
        // Set up before the list changes, to see that the navigation announces the lost number
        // without a key being pressed.
        QSignalSpy redraws(m_state->navigation(), &ChannelNavigation::changed);
        // The ids run from 501 to 504, so none of them matches the playing channel's 102.
        Channels replacement = numberedChannels(4, 500);
        channels().replaceAll(replacement);
        QVERIFY(!redraws.isEmpty());
        // The record stays alive and keeps its name, but has no number.
        QCOMPARE(m_state->navigation()->currentChannel(), before);
        QCOMPARE(m_state->navigation()->currentNumber(), 0);
        QCOMPARE(m_state->navigation()->currentName(), QStringLiteral("Kanal 2"));

        typeKey(*m_state, key);
        QCOMPARE(m_state->navigation()->currentChannel(), replacement.at(expected - 1));
        QCOMPARE(m_state->navigation()->currentNumber(), expected);
        QCOMPARE(store().getInt(QStringLiteral("last_channel")), std::optional<qint64>(500 + expected));
    }

    // The first digit waits for more. From the second on, the entry ends at once when another
    // digit could only lead past the last channel: with 120 channels, 12 waits because 120 exists,
    // while 13 ends because 130 does not.
    void numberEntry_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("digits");
        QTest::addColumn<bool>("endsAtOnce");
        QTest::addColumn<int>("switchesTo"); // 0: no switch

        QTest::newRow("8 channels, 5") << 8 << "5" << false << 5;
        // A number beyond the list is waited out like any other and then switches to nothing; so
        // is 0 in the next row.
        QTest::newRow("8 channels, 9") << 8 << "9" << false << 0;
        QTest::newRow("8 channels, 0") << 8 << "0" << false << 0;
        // The leading zero counts as a digit, so the 7 is the second one and ends the entry. The
        // number is 7.
        QTest::newRow("8 channels, 0 then 7") << 8 << "07" << true << 7;
        QTest::newRow("120 channels, 12 stays open") << 120 << "12" << false << 12;
        QTest::newRow("120 channels, 120") << 120 << "120" << true << 120;
        QTest::newRow("120 channels, 13") << 120 << "13" << true << 13;
        // 12 is still open, and the third digit ends the entry; there is no channel 121, so the
        // channel stays.
        QTest::newRow("120 channels, 121") << 120 << "121" << true << 0;
        QTest::newRow("5 channels, 3 waits") << 5 << "3" << false << 3;
    }

    // Checks the entry while it runs, where there is one left running, then its end, then the
    // switch it leads to.
    void numberEntry()
    {
        QFETCH(int, count);
        QFETCH(QString, digits);
        QFETCH(bool, endsAtOnce);
        QFETCH(int, switchesTo);

        // Start on the second channel so that every switch is visible.
        startAtNumber(count, 2);
        typeDigits(*m_state, digits);

        QCOMPARE(m_state->numberEntry()->enteringNumbers(), !endsAtOnce);
        QVERIFY(!m_state->visibility()->hidden());
        // While the entry is open its number can be read and nothing has been opened beyond the
        // start.
        if (!endsAtOnce) {
            QCOMPARE(m_state->numberEntry()->inputNumber(), digits.toLongLong());
            QCOMPARE(m_player->openedUrls.size(), 1);
            QTRY_VERIFY_WITH_TIMEOUT(!m_state->numberEntry()->enteringNumbers(), shortNumberEntry * 20);
        }
        // The number is cleared once the entry ends, whether or not it led to a switch.
        QCOMPARE(m_state->numberEntry()->inputNumber(), 0);
        QVERIFY(!m_state->visibility()->hidden());
        if (switchesTo > 0) {
            QCOMPARE(m_player->openedUrls, (QStringList{urlOf(2), urlOf(switchesTo)}));
            QCOMPARE(m_state->navigation()->currentNumber(), switchesTo);
            QCOMPARE(store().getInt(QStringLiteral("last_channel")), std::optional<qint64>(100 + switchesTo));
        } else {
            // A number without a channel leaves the player, the current channel and the stored id
            // alone.
            QCOMPARE(m_player->openedUrls.size(), 1);
            QCOMPARE(m_state->navigation()->currentNumber(), 2);
            QCOMPARE(store().getInt(QStringLiteral("last_channel")), std::optional<qint64>(102));
        }
    }

    void lateDigitsDoNotLengthenTheEntry()
    {
        startAtNumber(120, 2);
        // The short delay of startState() would leave too little room to tell a restarted timer
        // from one that runs on.
        m_state->numberEntry()->setDelay(NumberEntry::defaultDelay);
        typeDigits(*m_state, QStringLiteral("1"));
        // Until the entry's time has run down further than a restarted
        // timer's could be off: Qt moves a coarse timer's end by up to 5 %
        // either way, so just after a start it may show anything from 1900
        // to 2100 ms, and a restart would hide behind a short wait.
        QTRY_VERIFY(m_state->numberEntry()->remaining() < NumberEntry::defaultDelay * 9 / 10);
        // Less than 1800 of 2000 ms remain at this point, while a restarted timer would show at
        // least 1900. The check below can therefore tell the two apart.
        const int remainingBefore = m_state->numberEntry()->remaining();
        QVERIFY(remainingBefore > 0);
        typeDigits(*m_state, QStringLiteral("1")); // 11: still open with 120 channels
        QVERIFY(m_state->numberEntry()->enteringNumbers());
        // A restarted timer would have its full time again.
        QVERIFY2(m_state->numberEntry()->remaining() <= remainingBefore,
                 qPrintable(QStringLiteral("%1 > %2").arg(m_state->numberEntry()->remaining()).arg(remainingBefore)));
    }

    // An arrow switches at once but does not end the entry: 2 opens on the key, and 5 follows when
    // the entry's time is up.
    void arrowDuringNumberEntry()
    {
        startAtNumber(8, 1);
        typeDigits(*m_state, QStringLiteral("5"));
        typeKey(*m_state, Qt::Key_Up);
        QCOMPARE(m_state->navigation()->currentNumber(), 2);
        QVERIFY(m_state->numberEntry()->enteringNumbers());
        QCOMPARE(m_state->numberEntry()->inputNumber(), qint64(5));
        QTRY_VERIFY_WITH_TIMEOUT(!m_state->numberEntry()->enteringNumbers(), shortNumberEntry * 20);
        QCOMPARE(m_player->openedUrls, (QStringList{urlOf(1), urlOf(2), urlOf(5)}));
    }

    // A step is 0.05 and stops at the ends: 0.98 gives 1.0 and not 1.03, 0.03 gives 0.0 and not
    // -0.02.
    void volumeKeys_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<int>("key");
        QTest::addColumn<double>("expected");

        QTest::newRow("plus") << 0.5 << int(Qt::Key_Plus) << 0.55;
        QTest::newRow("plus near full") << 0.98 << int(Qt::Key_Plus) << 1.0;
        QTest::newRow("plus at full") << 1.0 << int(Qt::Key_Plus) << 1.0;
        QTest::newRow("minus") << 0.5 << int(Qt::Key_Minus) << 0.45;
        QTest::newRow("minus near zero") << 0.03 << int(Qt::Key_Minus) << 0.0;
        QTest::newRow("minus at zero") << 0.0 << int(Qt::Key_Minus) << 0.0;
    }

    void volumeKeys()
    {
        QFETCH(double, volume);
        QFETCH(int, key);
        QFETCH(double, expected);

        startAtNumber(3, 1);
        m_player->currentVolume = volume;
        typeKey(*m_state, key, key == Qt::Key_Plus ? QStringLiteral("+") : QStringLiteral("-"));

        QVERIFY(qAbs(m_player->volume() - expected) < 1e-9);
        // -1 stands in for a missing value. It is far from every expected volume, so a volume that
        // was not stored fails the check.
        QVERIFY(qAbs(store().getDouble(QStringLiteral("last_volume")).value_or(-1) - expected) < 1e-9);
        QVERIFY(m_state->visibility()->hidden());
    }

    // Muting stores the volume it takes away, and unmuting reads it back. An invalid QVariant
    // means that the key is missing, before or after.
    void muteKey_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<QVariant>("unmutedStored");
        QTest::addColumn<double>("expectedVolume");
        QTest::addColumn<QVariant>("expectedUnmuted");

        QTest::newRow("mutes") << 0.7 << QVariant() << 0.0 << QVariant(0.7);
        // The volume just heard replaces the older stored one, so unmuting later returns to 0.3.
        QTest::newRow("mutes, replacing the stored value") << 0.3 << QVariant(0.9) << 0.0 << QVariant(0.3);
        QTest::newRow("unmutes to the stored value") << 0.0 << QVariant(0.7) << 0.7 << QVariant(0.7);
        // The fallback of 0.5 is only used for the player and `last_volume`; it is not stored as
        // an unmuted volume.
        QTest::newRow("unmutes to 0.5 when nothing stored") << 0.0 << QVariant() << 0.5 << QVariant();
    }

    void muteKey()
    {
        QFETCH(double, volume);
        QFETCH(QVariant, unmutedStored);
        QFETCH(double, expectedVolume);
        QFETCH(QVariant, expectedUnmuted);

        startAtNumber(3, 1);
        m_player->currentVolume = volume;
        // Written after the start, so the key must read the store when it is pressed.
        if (unmutedStored.isValid())
            store().setDouble(QStringLiteral("unmuted_volume"), unmutedStored.toDouble());
        typeKey(*m_state, Qt::Key_M, QStringLiteral("m"));

        QCOMPARE(m_player->volume(), expectedVolume);
        QCOMPARE(store().getDouble(QStringLiteral("last_volume")), std::optional<double>(expectedVolume));
        const auto unmuted = store().getDouble(QStringLiteral("unmuted_volume"));
        QCOMPARE(unmuted.has_value(), expectedUnmuted.isValid());
        if (unmuted)
            QCOMPARE(*unmuted, expectedUnmuted.toDouble());
        QVERIFY(m_state->visibility()->hidden());
    }

    // The second press has nothing to go by but the 0.7 that the first one stored.
    void muteAndUnmuteByKey()
    {
        startAtNumber(3, 1);
        m_player->currentVolume = 0.7;
        typeKey(*m_state, Qt::Key_M, QStringLiteral("m"));
        typeKey(*m_state, Qt::Key_M, QStringLiteral("m"));
        QCOMPARE(m_player->volume(), 0.7);
        QCOMPARE(store().getDouble(QStringLiteral("last_volume")), std::optional<double>(0.7));
    }

    // Toggling depends on whether full screen is supported and on the state's own flag. Escape
    // looks at neither and asks to leave each time.
    void fullScreen_data()
    {
        QTest::addColumn<bool>("supported");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<bool>("fullScreen");

        using S = QStringList;
        QTest::newRow("toggle enters") << true << S{"toggle"} << S{"enter"} << true;
        QTest::newRow("toggle twice leaves") << true << S{"toggle", "toggle"} << S{"enter", "leave"} << false;
        QTest::newRow("escape when not full screen") << true << S{"escape"} << S{"leave"} << false;
        QTest::newRow("escape leaves") << true << S{"toggle", "escape"} << S{"enter", "leave"} << false;
        // Escape clears the flag, so the next toggle enters again. Were the flag left set, the
        // last request would be a second "leave".
        QTest::newRow("toggle after escape enters") << true << S{"toggle", "escape", "toggle"}
                                                    << S{"enter", "leave", "enter"} << true;
        // Without support a toggle makes no request and leaves the flag false, however often it
        // comes.
        QTest::newRow("no full screen: toggle") << false << S{"toggle", "toggle"} << S{} << false;
        QTest::newRow("no full screen: escape") << false << S{"escape"} << S{"leave"} << false;
        QTest::newRow("F enters") << true << S{"F"} << S{"enter"} << true;
        QTest::newRow("F twice leaves") << true << S{"F", "F"} << S{"enter", "leave"} << false;
        QTest::newRow("F after a toggle leaves") << true << S{"toggle", "F"} << S{"enter", "leave"} << false;
        QTest::newRow("escape after F leaves") << true << S{"F", "escape"} << S{"enter", "leave"} << false;
        QTest::newRow("no full screen: F") << false << S{"F", "F"} << S{} << false;
    }

    void fullScreen()
    {
        QFETCH(bool, supported);
        QFETCH(QStringList, actions);
        QFETCH(QStringList, requests);
        QFETCH(bool, fullScreen);

        startAtNumber(3, 1);
        // Set for every row, after the start and before the first action.
        m_state->fullScreen()->setSupported(supported);
        for (const QString &action : actions) {
            if (action == QLatin1String("toggle"))
                m_state->toggleFullscreen();
            else if (action == QLatin1String("F"))
                typeKey(*m_state, Qt::Key_F, QStringLiteral("f"));
            else
                typeKey(*m_state, Qt::Key_Escape, QStringLiteral("\x1b"));
        }
        QCOMPARE(m_window->requests, requests);
        QCOMPARE(m_state->fullScreen()->isFullscreen(), fullScreen);
        // Only Escape shows the overlay.
        QCOMPARE(!m_state->visibility()->hidden(), actions.contains(QStringLiteral("escape")));
    }

    // The two lists are what the player offers at the first drawing and when the delay has run
    // out. The first one decides whether a restore takes place, the second one which device is
    // set.
    void deviceRestore_data()
    {
        QTest::addColumn<QVariant>("storedDevice");
        QTest::addColumn<QStringList>("devicesAtFirstDrawing");
        QTest::addColumn<QStringList>("devicesLater");
        QTest::addColumn<QString>("expected"); // empty: nothing set

        using S = QStringList;
        QTest::newRow("stored device listed") << QVariant("b") << S{"a", "b"} << S{"a", "b"} << "b";
        // A stored device that is no longer listed gives way to the first one listed.
        QTest::newRow("stored device gone") << QVariant("x") << S{"a", "b"} << S{"a", "b"} << "a";
        // "b" is missing at the first drawing but there when the delay ends, so it is chosen. The
        // list must be read again at that moment.
        QTest::newRow("list changed meanwhile") << QVariant("b") << S{"a"} << S{"c", "b"} << "b";
        QTest::newRow("nothing stored") << QVariant() << S{"a", "b"} << S{"a", "b"} << "";
        // With an empty list at the first drawing nothing is restored, even though "b" turns up
        // later.
        QTest::newRow("no device at first drawing") << QVariant("b") << S{} << S{"a", "b"} << "";
        QTest::newRow("no device any more") << QVariant("b") << S{"a", "b"} << S{} << "";
    }

    void deviceRestore()
    {
        QFETCH(QVariant, storedDevice);
        QFETCH(QStringList, devicesAtFirstDrawing);
        QFETCH(QStringList, devicesLater);
        QFETCH(QString, expected);

        // Turns ids into devices whose names come from the ids, so that the check below can build
        // the expected device in the same way.
        const auto devices = [](const QStringList &ids) {
            QList<OutputDevice> list;
            for (const QString &id : ids)
                list.append({id, QStringLiteral("Gerät ") + id});
            return list;
        };

        startAtNumber(3, 1);
        if (storedDevice.isValid())
            store().setString(QStringLiteral("device"), storedDevice.toString());
        m_player->devices = devices(devicesAtFirstDrawing);
        const double volumeBefore = m_player->volume();
        m_state->firstBuild();
        m_state->firstBuild(); // redraws do not schedule it again
        // Exchanged while the restore is still pending, before the event loop has run again.
        m_player->devices = devices(devicesLater);

        if (expected.isEmpty()) {
            // Nothing can be waited for here, so four whole delays, 200 ms, must pass without a
            // device being set.
            QTest::qWait(shortDeviceRestore * 4);
            QVERIFY(m_player->devicesSet.isEmpty());
        } else {
            QVERIFY(m_player->devicesSet.isEmpty()); // not before its delay
            QTRY_COMPARE_WITH_TIMEOUT(m_player->devicesSet.size(), 1, shortDeviceRestore * 40);
            QCOMPARE(m_player->devicesSet.first(), (OutputDevice{expected, QStringLiteral("Gerät ") + expected}));
            // Leaves time for a second restore, which the repeated firstBuild() would cause if it
            // scheduled one.
            QTest::qWait(shortDeviceRestore * 3);
            QCOMPARE(m_player->devicesSet.size(), 1);
        }
        // Setting the device must leave the volume as it was.
        QCOMPARE(m_player->volume(), volumeBefore);
    }

    // hidden() follows the timer, while shownOnce() stays true from the first showing on.
    void hideTimer()
    {
        startAtNumber(3, 1);
        QVERIFY(m_state->visibility()->hidden());
        m_state->cancelAndRestartTimer();
        QVERIFY(!m_state->visibility()->hidden());
        QVERIFY(m_state->visibility()->shownOnce());
        QTRY_VERIFY_WITH_TIMEOUT(m_state->visibility()->hidden(), shortHide * 20);
        QVERIFY(m_state->visibility()->shownOnce());
    }

    // While pinned, the overlay outlives three hide delays, also after a key that asks to show it.
    // Unpinning does not hide it at once but lets the hide delay run.
    void pinnedOverlayStaysShown()
    {
        startAtNumber(3, 1);
        m_state->setPinState(true);
        QVERIFY(!m_state->visibility()->hidden());
        QTest::qWait(shortHide * 3);
        QVERIFY(!m_state->visibility()->hidden());
        typeKey(*m_state, Qt::Key_Up); // a show request while pinned starts no timer
        QTest::qWait(shortHide * 3);
        QVERIFY(!m_state->visibility()->hidden());

        m_state->setPinState(false);
        QVERIFY(!m_state->visibility()->hidden());
        QTRY_VERIFY_WITH_TIMEOUT(m_state->visibility()->hidden(), shortHide * 20);
    }

    // The overlay hides a whole delay after the second request, not after
    // the first. Only a lower bound is checked: a loaded machine makes the
    // timer fire late, never early.
    void showRequestRestartsTheHideTimer()
    {
        // Long enough that half a delay, 500 ms, is well clear of the limit of 900 ms checked at
        // the end.
        constexpr int delay = 1000;
        startAtNumber(3, 1);
        m_state->visibility()->setHideDelay(delay);
        QElapsedTimer sinceSecondRequest;
        qint64 hiddenAfter = -1;
        QObject receiver; // disconnects when the test ends
        // The elapsed timer is invalid until it is started, so only a hide after the second
        // request is noted. The receiver is declared after the captured variables and thus goes
        // before them, which ends the connection while they still exist.
        connect(m_state->visibility(), &OverlayVisibility::changed, &receiver, [&] {
            if (m_state->visibility()->hidden() && sinceSecondRequest.isValid())
                hiddenAfter = sinceSecondRequest.elapsed();
        });
        m_state->cancelAndRestartTimer();
        QTest::qWait(delay / 2);
        // Started just before the request, so the measured time is not shorter than the one the
        // hide timer has run.
        sinceSecondRequest.start();
        m_state->cancelAndRestartTimer();
        QTRY_VERIFY_WITH_TIMEOUT(hiddenAfter >= 0, delay * 20);
        // Half a delay without the restart; a coarse timer may fire 5 % early.
        QVERIFY2(hiddenAfter >= delay * 9 / 10, qPrintable(QStringLiteral("hidden %1 ms after the second request").arg(hiddenAfter)));
    }

    // Destroys the state with three timers pending. The player and the store outlive it, so
    // anything a late timer did would show up in them.
    void removalStopsPlayerAndSilencesTimers()
    {
        startAtNumber(8, 1);
        store().setString(QStringLiteral("device"), QStringLiteral("a"));
        m_player->devices = {{QStringLiteral("a"), QStringLiteral("A")}};
        m_state->firstBuild();                     // device restore pending
        typeDigits(*m_state, QStringLiteral("5")); // number entry and hide timer pending

        // The destruction itself must stop the player, once.
        m_state.reset();
        QCOMPARE(m_player->stopCount, 1);
        // Three times the longest delay, 450 ms, in which each of the three timers would have
        // fired.
        QTest::qWait(std::max({shortHide, shortNumberEntry, shortDeviceRestore}) * 3);
        QVERIFY(m_player->devicesSet.isEmpty());
        QCOMPARE(m_player->openedUrls, QStringList{urlOf(1)});
        QCOMPARE(store().getInt(QStringLiteral("last_channel")), std::optional<qint64>(101));
    }

    // Backspace goes back to the channel that played before, and pressed
    // again forth: whichever way the switch before it was made.
    void switchBack_data()
    {
        // `way` is a list of words split at blanks. "digits" and "choose" take the next word as
        // their value, the others stand alone.
        QTest::addColumn<QString>("way");
        QTest::addColumn<int>("reached"); // from channel 3 of 6

        QTest::newRow("up") << "up" << 4;
        QTest::newRow("down") << "down" << 2;
        QTest::newRow("number typed") << "digits 6" << 6;
        QTest::newRow("number typed, two digits") << "digits 05" << 5;
        QTest::newRow("chosen in the guide") << "choose 1" << 1;
        QTest::newRow("next button") << "next" << 4;
        QTest::newRow("previous button") << "previous" << 2;
        // Only the last switch counts: 3 to 4 to 5 makes 4 the channel before, not 3.
        QTest::newRow("up twice") << "up up" << 5;
    }

    void switchBack()
    {
        QFETCH(QString, way);
        QFETCH(int, reached);

        startAtNumber(6, 3);
        const QStringList steps = way.split(u' ');
        // The words with a value advance `i` themselves, so the loop goes on behind the value.
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const QString &step = steps.at(i);
            if (step == QLatin1String("up"))
                typeKey(*m_state, Qt::Key_Up);
            else if (step == QLatin1String("down"))
                typeKey(*m_state, Qt::Key_Down);
            else if (step == QLatin1String("next"))
                m_state->nextChannel();
            else if (step == QLatin1String("previous"))
                m_state->previousChannel();
            else if (step == QLatin1String("digits"))
                typeDigits(*m_state, steps.at(++i));
            else if (step == QLatin1String("choose"))
                m_state->chooseChannel(steps.at(++i).toInt());
        }
        // A single typed digit switches only when its entry ends. For the other ways no entry is
        // open and this passes at once.
        QTRY_VERIFY_WITH_TIMEOUT(!m_state->numberEntry()->enteringNumbers(), shortNumberEntry * 20);
        QCOMPARE(m_state->navigation()->currentNumber(), reached);
        // "up up" is the one row that passes through another channel, 4; the others leave channel
        // 3 directly.
        const int before = steps.size() > 1 && steps.at(1) == QLatin1String("up") ? 4 : 3;
        QCOMPARE(UserSettings(store()).previousChannel(), std::optional<qint64>(100 + before));

        // Ten minutes, so that the overlay cannot hide between the key and the check that it is
        // shown.
        m_state->visibility()->setHideDelay(600000);
        const qsizetype opens = m_player->openedUrls.size();
        typeKey(*m_state, Qt::Key_Backspace, QStringLiteral("\b"));
        // Backspace swaps the two stored ids. After typing 6, the last channel was 106 and the one
        // before 103; now they are 103 and 106.
        QCOMPARE(m_state->navigation()->currentNumber(), before);
        QCOMPARE(m_player->openedUrls.mid(opens), QStringList{urlOf(before)});
        QCOMPARE(UserSettings(store()).lastChannel(), std::optional<qint64>(100 + before));
        QCOMPARE(UserSettings(store()).previousChannel(), std::optional<qint64>(100 + reached));
        QVERIFY(!m_state->visibility()->hidden());

        typeKey(*m_state, Qt::Key_Backspace, QStringLiteral("\b"));
        QCOMPARE(m_state->navigation()->currentNumber(), reached);
        typeKey(*m_state, Qt::Key_Backspace, QStringLiteral("\b"));
        QCOMPARE(m_state->navigation()->currentNumber(), before);
        // Each of the three presses opened one channel, back, forth and back again.
        QCOMPARE(m_player->openedUrls.mid(opens), (QStringList{urlOf(before), urlOf(reached), urlOf(before)}));
    }

    // Choosing the channel that plays is no switch: the channel before stays.
    void switchToThePlayingChannelKeepsTheOneBefore()
    {
        // Up leaves 3 for 4, then 4 is chosen while it plays. Had that counted as a switch, 4
        // would be its own channel before and Backspace would not return to 3.
        startAtNumber(6, 3);
        typeKey(*m_state, Qt::Key_Up);
        m_state->chooseChannel(4);
        typeKey(*m_state, Qt::Key_Backspace, QStringLiteral("\b"));
        QCOMPARE(m_state->navigation()->currentNumber(), 3);
    }

    // The channel before, with the list changed under it or after a restart.
    void switchBackAcrossChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("expected"); // the number after Backspace; 0: nothing happens

        // Channel 3 (id 103) played before channel 5 (id 105).
        QTest::newRow("nothing changed") << "none" << 3;
        // Channel 3 is taken to the front, so the same channel is now found under number 1.
        QTest::newRow("reordered: the record moved") << "move" << 1;
        QTest::newRow("refilled: found by its id") << "refill" << 3;
        QTest::newRow("refilled without it: nothing") << "refill without" << 0;
        // Only channel 5 is missing, so channel 3 keeps its place and its number.
        QTest::newRow("refilled without the playing one") << "refill without playing" << 3;
        QTest::newRow("emptied") << "empty" << 0;
        // The demo channels are built with the same ids as the user's, so a match by id alone
        // would find 103. The origin of the list has to decide.
        QTest::newRow("switched to the demo set: no id of the user's there") << "demo" << 0;
        QTest::newRow("after a restart") << "restart" << 3;
        QTest::newRow("after a restart without it") << "restart without" << 0;
    }

    void switchBackAcrossChanges()
    {
        QFETCH(QString, change);
        QFETCH(int, expected);

        // Gives every row the same past: 5 plays, 3 played before it.
        startAtNumber(6, 3);
        m_state->chooseChannel(5);
        // New records with the old ids 101 to 106, so a channel kept as a pointer is not in this
        // list and can only be found by its id.
        Channels refill = numberedChannels(6);
        if (change == QLatin1String("move")) {
            channels().move(2, 0);
        } else if (change == QLatin1String("refill")) {
            channels().replaceAll(refill);
        } else if (change == QLatin1String("refill without")) {
            // Index 2 is channel 3, the one to go back to; index 4 further down is channel 5, the
            // playing one.
            refill.removeAt(2);
            channels().replaceAll(refill);
        } else if (change == QLatin1String("refill without playing")) {
            refill.removeAt(4);
            channels().replaceAll(refill);
        } else if (change == QLatin1String("empty")) {
            channels().replaceAll({});
        } else if (change == QLatin1String("demo")) {
            channels().replaceAll(numberedChannels(6), ChannelList::Origin::Demo);
        } else if (change.startsWith(QLatin1String("restart"))) {
            // The old state points into the data, so it must be gone before the data is reopened.
            // The new one can learn about channels 3 and 5 only from the store.
            m_state.reset();
            m_data->reopen();
            if (change.endsWith(QLatin1String("without"))) {
                refill.removeAt(2);
                channels().replaceAll(refill);
            }
            m_state = startState();
            // Compared by name, because without channel 3 in the list channel 5 has number 4.
            QCOMPARE(m_state->navigation()->currentName(), QStringLiteral("Kanal 5"));
        }

        // The name is kept and not the number, because a playing channel that has left the list
        // has number 0.
        const QString playing = m_state->navigation()->currentName();
        const qsizetype opens = m_player->openedUrls.size();
        typeKey(*m_state, Qt::Key_Backspace, QStringLiteral("\b"));
        // With nothing to go back to, Backspace must neither open a channel nor change the current
        // one.
        if (expected == 0) {
            QCOMPARE(m_player->openedUrls.size(), opens);
            QCOMPARE(m_state->navigation()->currentName(), playing);
            return;
        }
        QCOMPARE(m_state->navigation()->currentNumber(), expected);
        QCOMPARE(m_state->navigation()->currentName(), QStringLiteral("Kanal 3"));
        QCOMPARE(m_player->openedUrls.mid(opens), QStringList{urlOf(3)});
        // And forth again, when the channel left is still there.
        typeKey(*m_state, Qt::Key_Backspace, QStringLiteral("\b"));
        // Where channel 5 has left the list, the second press finds no channel before and stays on
        // 3.
        QCOMPARE(m_state->navigation()->currentName(), change == QLatin1String("refill without playing")
                                                            ? QStringLiteral("Kanal 3")
                                                            : QStringLiteral("Kanal 5"));
    }

    // The demo set flips back too, but stores neither channel.
    void switchBackInTheDemoSetStoresNothing()
    {
        // The id stored beforehand, 102, also exists among the demo channels. Backspace would go
        // to number 2 if it were used.
        setUpData(0);
        store().setInt(QStringLiteral("previous_channel"), 102);
        channels().replaceAll(numberedChannels(4), ChannelList::Origin::Demo);
        m_state = startState();
        typeKey(*m_state, Qt::Key_Backspace, QStringLiteral("\b")); // the stored id is not the demo's
        QCOMPARE(m_state->navigation()->currentNumber(), 1);
        // From here the state has a channel before of its own: 1 to 2, back to 1, forth to 2.
        typeKey(*m_state, Qt::Key_Up);
        typeKey(*m_state, Qt::Key_Backspace, QStringLiteral("\b"));
        QCOMPARE(m_state->navigation()->currentNumber(), 1);
        typeKey(*m_state, Qt::Key_Backspace, QStringLiteral("\b"));
        QCOMPARE(m_state->navigation()->currentNumber(), 2);
        // No key may have been added, neither for the last channel nor for anything else, and the
        // user's own id must still be there.
        QCOMPARE(store().keys(), QStringList{QStringLiteral("previous_channel")});
        QCOMPARE(UserSettings(store()).previousChannel(), std::optional<qint64>(102));
    }

    // S marks the playing channel or unmarks it: the stored ids, the notice
    // that says which, and the star of the info bar.
    void favouriteKey_data()
    {
        // An invalid QVariant means that no list has been stored yet. The lists are JSON arrays of
        // ids, in the order in which they were marked.
        QTest::addColumn<QVariant>("storedBefore");
        QTest::addColumn<int>("presses");
        QTest::addColumn<QString>("storedAfter");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("star");

        const QString added = QStringLiteral("Zu den Favoriten hinzugefügt");
        const QString removed = QStringLiteral("Aus den Favoriten entfernt");
        QTest::newRow("marks") << QVariant() << 1 << "[103]" << added << true;
        QTest::newRow("marks after the others") << QVariant("[105,101]") << 1 << "[105,101,103]" << added << true;
        QTest::newRow("unmarks") << QVariant("[101,103,105]") << 1 << "[101,105]" << removed << false;
        // Unmarking the last one stores an empty list; the key is not removed.
        QTest::newRow("unmarks the last") << QVariant("[103]") << 1 << "[]" << removed << false;
        QTest::newRow("marks and unmarks") << QVariant() << 2 << "[]" << removed << false;
        // The bracket is not closed, so this cannot be read as a list. It counts as empty and the
        // press writes a good one.
        QTest::newRow("damaged value replaced") << QVariant("[103") << 1 << "[103]" << added << true;
        // Readable JSON, but an object and not a list, so the id in it does not count as a mark.
        // Otherwise the press would unmark 103.
        QTest::newRow("no list replaced") << QVariant("{\"103\":1}") << 1 << "[103]" << added << true;
    }

    void favouriteKey()
    {
        QFETCH(QVariant, storedBefore);
        QFETCH(int, presses);
        QFETCH(QString, storedAfter);
        QFETCH(QString, notice);
        QFETCH(bool, star);

        startAtNumber(5, 3);
        if (storedBefore.isValid())
            store().setString(QStringLiteral("favourite_channels"), storedBefore.toString());
        // Created after the stored value is written, so the changes counted come from the presses.
        QSignalSpy starChanges(m_state->favourites(), &FavouriteMarks::changed);
        for (int i = 0; i < presses; ++i)
            typeKey(*m_state, Qt::Key_S, QStringLiteral("s"));

        QCOMPARE(store().getString(QStringLiteral("favourite_channels")), std::optional<QString>(storedAfter));
        QCOMPARE(m_state->notice()->text(), notice);
        QCOMPARE(m_state->favourites()->isCurrentFavourite(), star);
        // At least one signal for each press; more are allowed, since only a missing one would
        // leave an old star on screen.
        QVERIFY(starChanges.size() >= presses);
        QVERIFY(!m_state->visibility()->hidden());
        // The notice goes by itself.
        QTRY_COMPARE_WITH_TIMEOUT(m_state->notice()->text(), QString(), shortNotice * 20);
        // The star belongs to the channel and must outlast the notice.
        QCOMPARE(m_state->favourites()->isCurrentFavourite(), star);
    }

    // The star follows the playing channel; a favourite is marked by its id.
    void starFollowsThePlayingChannel()
    {
        startAtNumber(5, 3);
        // Holds 104 and 101 but not the playing 103. Up reaches 104, Backspace returns to 103, and
        // choosing 1 gives 101, so the star goes on, off and on.
        store().setString(QStringLiteral("favourite_channels"), QStringLiteral("[104,101]"));
        QVERIFY(!m_state->favourites()->isCurrentFavourite());
        QSignalSpy starChanges(m_state->favourites(), &FavouriteMarks::changed);
        typeKey(*m_state, Qt::Key_Up);
        QVERIFY(m_state->favourites()->isCurrentFavourite());
        QVERIFY(!starChanges.isEmpty());
        typeKey(*m_state, Qt::Key_Backspace, QStringLiteral("\b"));
        QVERIFY(!m_state->favourites()->isCurrentFavourite());
        m_state->chooseChannel(1);
        QVERIFY(m_state->favourites()->isCurrentFavourite());
        // The guide load's repair, while playing, shows at once.
        starChanges.clear();
        // Written through a settings object of its own, not through the state, while 101 plays.
        // The state must notice the change in the store and take the star away.
        UserSettings(store()).setFavouriteChannels({104});
        QVERIFY(!starChanges.isEmpty());
        QVERIFY(!m_state->favourites()->isCurrentFavourite());
        // Zapping stays in the whole list.
        typeKey(*m_state, Qt::Key_Up);
        // Up from 1 gives 2, although 104 is the only favourite left.
        QCOMPARE(m_state->navigation()->currentNumber(), 2);
    }

    // The demo set's channels are not the user's: S marks nothing and says so.
    void favouritesOfTheDemoSet()
    {
        // The first demo channel plays and has id 101, the very id in the stored favourites. It
        // must still show no star.
        setUpData(0);
        store().setString(QStringLiteral("favourite_channels"), QStringLiteral("[101]"));
        channels().replaceAll(numberedChannels(4), ChannelList::Origin::Demo);
        m_state = startState();
        QVERIFY(!m_state->favourites()->isCurrentFavourite());
        typeKey(*m_state, Qt::Key_S, QStringLiteral("s"));
        // The key must leave the user's list alone; without a look at the origin it would have
        // unmarked 101.
        QCOMPARE(store().getString(QStringLiteral("favourite_channels")), std::optional<QString>(QStringLiteral("[101]")));
        QCOMPARE(m_state->notice()->text(), QStringLiteral("Die Demo-Sender haben keine Favoriten"));
        QVERIFY(!m_state->favourites()->isCurrentFavourite());
    }

    // A notice replaced by a newer one has the whole time again.
    void newerNoticeReplacesTheShownOne()
    {
        // Tested on its own, without a state, player or store.
        OverlayNotice notice;
        notice.setDuration(shortNotice);
        QSignalSpy changes(&notice, &OverlayNotice::changed);
        notice.show(QStringLiteral("eins"));
        notice.show(QStringLiteral("zwei"));
        QCOMPARE(notice.text(), QStringLiteral("zwei"));
        QTRY_COMPARE_WITH_TIMEOUT(notice.text(), QString(), shortNotice * 20);
        // One change each for "eins", "zwei" and the clearing at the end. A timer left over from
        // the first notice must not add another.
        QCOMPARE(changes.size(), 3);
    }

    // -1 means that the text is not a digit. The empty text and the signs must give -1 too, or
    // keys such as plus and minus would begin a number entry.
    void inputNumberOfKeyText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("digit") << "7" << qint64(7);
        QTest::newRow("zero") << "0" << qint64(0);
        QTest::newRow("none") << "" << qint64(-1);
        QTest::newRow("letter") << "a" << qint64(-1);
        QTest::newRow("minus sign") << "-" << qint64(-1);
        QTest::newRow("plus sign") << "+" << qint64(-1);
    }

    void inputNumberOfKeyText()
    {
        QFETCH(QString, text);
        QFETCH(qint64, expected);
        QCOMPARE(NumberEntry::getInputNumber(text), expected);
    }
};

// Provides main() and runs the private slots as tests. The generated code is included below
// because a class with Q_OBJECT that is defined in a source file needs it in the same place.
QTEST_MAIN(ControlStateTest)
#include "tst_control_state.moc"
