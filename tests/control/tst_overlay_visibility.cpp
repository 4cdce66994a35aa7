#include "widgets/controls/overlay_visibility.h"

#include <QTest>

using State = OverlayVisibility::State;
using Event = OverlayVisibility::Event;


namespace {
constexpr int shortHide = 100;

// Event sequences that lead from Initial to each state.
const QList<Event> toShown{Event::ShowRequest};
const QList<Event> toShownPinned{Event::ShowRequest, Event::GroupEntered};
const QList<Event> toHidden{Event::ShowRequest, Event::Tap};
const QList<Event> toHiddenPinned{Event::ShowRequest, Event::GroupEntered, Event::Tap};

// A short hide delay, then the events that lead to the state under test.
void bringTo(OverlayVisibility &visibility, const QList<Event> &before)
{
    visibility.setHideDelay(shortHide);
    for (Event e : before)
        visibility.handle(e);
}
} // namespace

// The overlay's visibility, row by row through its event table.
class OverlayVisibilityTest : public QObject {
    Q_OBJECT

private slots:
    void transitions_data()
    {
        QTest::addColumn<QList<Event>>("before");
        QTest::addColumn<Event>("event");
        QTest::addColumn<State>("after");
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("timerRunning");

        QTest::newRow("show request, initial") << QList<Event>{} << Event::ShowRequest << State::Shown << false << true;
        QTest::newRow("show request, shown") << toShown << Event::ShowRequest << State::Shown << false << true;
        QTest::newRow("show request, shown pinned") << toShownPinned << Event::ShowRequest << State::ShownPinned << true << false;
        QTest::newRow("show request, hidden") << toHidden << Event::ShowRequest << State::Shown << false << true;
        QTest::newRow("show request, hidden pinned") << toHiddenPinned << Event::ShowRequest << State::ShownPinned << true << false;
        // An expiry handed in by hand leaves the real timer running; its own
        // expiry later changes nothing.
        QTest::newRow("timer expiry, shown") << toShown << Event::HideTimerExpired << State::Hidden << false << true;
        QTest::newRow("timer expiry, hidden") << toHidden << Event::HideTimerExpired << State::Hidden << false << true;
        QTest::newRow("timer expiry, initial") << QList<Event>{} << Event::HideTimerExpired << State::Initial << false << false;
        QTest::newRow("tap, shown: timer runs on") << toShown << Event::Tap << State::Hidden << false << true;
        QTest::newRow("tap, shown pinned") << toShownPinned << Event::Tap << State::Hidden << true << false;
        QTest::newRow("tap, initial") << QList<Event>{} << Event::Tap << State::Shown << false << true;
        QTest::newRow("tap, hidden") << toHidden << Event::Tap << State::Shown << false << true;
        QTest::newRow("tap, hidden pinned: unpins") << toHiddenPinned << Event::Tap << State::Shown << false << true;
        QTest::newRow("group entered, shown") << toShown << Event::GroupEntered << State::ShownPinned << true << false;
        QTest::newRow("group entered, hidden: nothing") << toHidden << Event::GroupEntered << State::Hidden << false << true;
        QTest::newRow("group left, shown pinned") << toShownPinned << Event::GroupLeft << State::Shown << false << true;
        QTest::newRow("group left, hidden pinned") << toHiddenPinned << Event::GroupLeft << State::Hidden << false << false;
        // Sliding from one control onto another: the new one is reported
        // first, so the overlay stays pinned until the pointer is on none.
        QTest::newRow("group left, on a second control")
            << (toShownPinned + QList<Event>{Event::GroupEntered}) << Event::GroupLeft << State::ShownPinned << true << false;
        QTest::newRow("group left, on neither of two")
            << (toShownPinned + QList<Event>{Event::GroupEntered, Event::GroupLeft}) << Event::GroupLeft << State::Shown << false << true;
        QTest::newRow("group left, none entered") << toShown << Event::GroupLeft << State::Shown << false << true;
        QTest::newRow("double tap, initial") << QList<Event>{} << Event::DoubleTap << State::Initial << false << false;
        QTest::newRow("double tap, shown") << toShown << Event::DoubleTap << State::Shown << false << true;
        QTest::newRow("double tap, shown pinned") << toShownPinned << Event::DoubleTap << State::ShownPinned << true << false;
        QTest::newRow("double tap, hidden") << toHidden << Event::DoubleTap << State::Hidden << false << true;
    }

    void transitions()
    {
        QFETCH(QList<Event>, before);
        QFETCH(Event, event);
        QFETCH(State, after);
        QFETCH(bool, pinned);
        QFETCH(bool, timerRunning);

        OverlayVisibility visibility;
        bringTo(visibility, before);
        visibility.handle(event);

        QCOMPARE(visibility.state(), after);
        QCOMPARE(visibility.pinned(), pinned);
        QCOMPARE(visibility.hidden(), after == State::Initial || after == State::Hidden);
        QCOMPARE(visibility.shownOnce(), after != State::Initial);
        QCOMPARE(visibility.hideTimerRunning(), timerRunning);
        if (timerRunning) {
            // Its expiry hides a shown overlay and changes nothing else.
            QTRY_VERIFY_WITH_TIMEOUT(!visibility.hideTimerRunning(), shortHide * 50);
            QCOMPARE(visibility.state(), State::Hidden);
        }
    }

    void pinReports_data()
    {
        QTest::addColumn<QList<Event>>("before");
        QTest::addColumn<bool>("pin");
        QTest::addColumn<State>("after");
        QTest::addColumn<bool>("timerRunning");

        QTest::newRow("pin, initial") << QList<Event>{} << true << State::ShownPinned << false;
        QTest::newRow("pin, hidden") << toHidden << true << State::ShownPinned << false;
        // The pin here comes from a control group, which the volume
        // control's "gone" does not undo.
        QTest::newRow("unpin, a group pins") << toShownPinned << false << State::ShownPinned << false;
        QTest::newRow("unpin, hidden, a group pins") << toHiddenPinned << false << State::ShownPinned << false;
    }

    // The control groups are counted; the volume control's reports say
    // whether the pointer is on it, however many it sends (leaving its
    // button for its panel, it says "gone" and "on" again).
    void groupsAndVolumeReportsPinTogether()
    {
        OverlayVisibility visibility;
        visibility.setHideDelay(60000);
        visibility.handle(Event::ShowRequest);
        visibility.setPinState(true);  // on the volume button
        visibility.setPinState(true);  // onto its panel
        visibility.setPinState(false); // off the button
        visibility.setPinState(true);  // still on the panel
        QVERIFY(visibility.pinned());
        visibility.handle(Event::GroupEntered); // from the panel onto the settings button
        visibility.setPinState(false);
        QCOMPARE(visibility.state(), State::ShownPinned);
        QVERIFY(!visibility.hideTimerRunning());
        visibility.handle(Event::GroupLeft);
        QCOMPARE(visibility.state(), State::Shown);
        QVERIFY(visibility.hideTimerRunning());
    }

    // A control's report is a pin change followed by a show request.
    void pinReports()
    {
        QFETCH(QList<Event>, before);
        QFETCH(bool, pin);
        QFETCH(State, after);
        QFETCH(bool, timerRunning);

        OverlayVisibility visibility;
        bringTo(visibility, before);
        visibility.setPinState(pin);
        QCOMPARE(visibility.state(), after);
        QCOMPARE(visibility.hideTimerRunning(), timerRunning);
    }

    // A page over the playback: the overlay keeps its state, no timer runs,
    // and closing the page gives a shown overlay a fresh hide delay.
    void coveredByAPage_data()
    {
        QTest::addColumn<QList<Event>>("before");
        QTest::addColumn<QList<Event>>("whileCovered");
        QTest::addColumn<State>("after");
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("timerRunning");

        const QList<Event> none;
        const QList<Event> noise{Event::ShowRequest, Event::Tap, Event::HideTimerExpired, Event::DoubleTap};
        QTest::newRow("initial") << none << noise << State::Initial << false << false;
        QTest::newRow("shown") << toShown << none << State::Shown << false << true;
        QTest::newRow("shown, input while covered") << toShown << noise << State::Shown << false << true;
        QTest::newRow("shown pinned, pointer left as the page came")
            << toShownPinned << QList<Event>{Event::GroupLeft} << State::Shown << false << true;
        QTest::newRow("shown pinned, pointer still on the control")
            << toShownPinned << none << State::ShownPinned << true << false;
        QTest::newRow("hidden") << toHidden << noise << State::Hidden << false << false;
        QTest::newRow("hidden pinned, pointer left")
            << toHiddenPinned << QList<Event>{Event::GroupLeft} << State::Hidden << false << false;
    }
    void coveredByAPage()
    {
        QFETCH(QList<Event>, before);
        QFETCH(QList<Event>, whileCovered);
        QFETCH(State, after);
        QFETCH(bool, pinned);
        QFETCH(bool, timerRunning);

        OverlayVisibility visibility;
        bringTo(visibility, before);
        const bool hiddenBefore = visibility.hidden();
        visibility.handle(Event::Covered);
        for (Event e : whileCovered) {
            visibility.handle(e);
            QCOMPARE(visibility.state(), State::Covered);
            QCOMPARE(visibility.hidden(), hiddenBefore);
            QVERIFY(!visibility.hideTimerRunning());
        }
        QVERIFY(!visibility.hideTimerRunning());
        visibility.handle(Event::Covered); // twice changes nothing

        visibility.handle(Event::Uncovered);
        QCOMPARE(visibility.state(), after);
        QCOMPARE(visibility.pinned(), pinned);
        QCOMPARE(visibility.hideTimerRunning(), timerRunning);
        visibility.handle(Event::Uncovered); // twice changes nothing
        QCOMPARE(visibility.state(), after);
    }
};

QTEST_GUILESS_MAIN(OverlayVisibilityTest)
#include "tst_overlay_visibility.moc"
