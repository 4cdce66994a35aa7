#include "widgets/controls/overlay_visibility.h"

#include <algorithm>
#include <initializer_list>

using State = OverlayVisibility::State;
using Event = OverlayVisibility::Event;

struct OverlayVisibility::Transition {
    Event event;
    std::initializer_list<State> from; // empty: any state
    void (OverlayVisibility::*effect)();
};

// Every event in every state it acts in; an event in a state not listed for
// it changes nothing (a hide timer expiring while hidden, for one).
const OverlayVisibility::Transition OverlayVisibility::transitions[] = {
    // A page over the playback keeps the overlay as it was until it closes:
    // no timer runs, nothing shows or hides it. The pointer leaving a
    // control because the page covers it still unpins, so that a control
    // the pointer is no longer on cannot keep the overlay up afterwards.
    {Event::Covered, {State::Initial, State::Shown, State::ShownPinned, State::Hidden}, &OverlayVisibility::cover},
    {Event::Uncovered, {State::Covered}, &OverlayVisibility::uncover},
    {Event::GroupEntered, {State::Covered}, &OverlayVisibility::pin},
    {Event::GroupLeft, {State::Covered}, &OverlayVisibility::unpin},
    {Event::ShowRequest, {State::Covered}, nullptr},
    {Event::ShowRequest, {}, &OverlayVisibility::showRequest},
    {Event::HideTimerExpired, {State::Shown}, &OverlayVisibility::hide},
    {Event::Tap, {State::Shown, State::ShownPinned}, &OverlayVisibility::hide},
    {Event::Tap, {State::Initial}, &OverlayVisibility::showRequest},
    {Event::Tap, {State::Hidden}, &OverlayVisibility::unpinAndShow},
    // The movement that brings the pointer in (or out) makes its show
    // request as well; entering cancels the hide timer and leaving starts a
    // fresh one whichever of the two is handled first.
    {Event::GroupEntered, {State::Shown, State::ShownPinned}, &OverlayVisibility::pin},
    {Event::GroupLeft, {State::ShownPinned}, &OverlayVisibility::unpinAndRestartTimer},
    // A group the pointer was in when the overlay hid counts as left.
    {Event::GroupLeft, {State::Hidden}, &OverlayVisibility::unpin},
    {Event::DoubleTap, {}, nullptr},
};

OverlayVisibility::OverlayVisibility(QObject *parent)
    : QObject(parent)
{
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, [this] { handle(Event::HideTimerExpired); });
}

State OverlayVisibility::state() const
{
    if (m_covered)
        return State::Covered;
    if (!m_shownOnce)
        return State::Initial;
    if (m_hidden)
        return State::Hidden;
    return pinned() ? State::ShownPinned : State::Shown;
}

void OverlayVisibility::handle(Event event)
{
    const State current = state();
    for (const Transition &transition : transitions) {
        if (transition.event != event)
            continue;
        const bool applies = transition.from.size() == 0
            || std::find(transition.from.begin(), transition.from.end(), current) != transition.from.end();
        if (!applies)
            continue;
        if (transition.effect)
            (this->*transition.effect)();
        return;
    }
}

void OverlayVisibility::setPinState(bool pinned)
{
    m_onReportingControl = pinned;
    handle(Event::ShowRequest);
}

void OverlayVisibility::showRequest()
{
    m_hideTimer.stop();
    startHideTimer();
    m_hidden = false;
    m_shownOnce = true;
    emit changed();
}

void OverlayVisibility::startHideTimer()
{
    if (!pinned())
        m_hideTimer.start(m_hideDelay);
}

void OverlayVisibility::hide()
{
    m_hidden = true;
    emit changed();
}

void OverlayVisibility::pin()
{
    ++m_groupsUnderPointer;
    m_hideTimer.stop();
    emit changed();
}

void OverlayVisibility::unpin()
{
    m_groupsUnderPointer = std::max(0, m_groupsUnderPointer - 1);
    emit changed();
}

void OverlayVisibility::unpinAndShow()
{
    m_groupsUnderPointer = 0;
    m_onReportingControl = false;
    showRequest();
}

void OverlayVisibility::cover()
{
    m_covered = true;
    m_hideTimer.stop();
    emit changed();
}

// Back to the state before the page opened; a shown overlay gets a fresh
// hide delay, as if the pointer had just moved.
void OverlayVisibility::uncover()
{
    m_covered = false;
    if (!m_hidden)
        startHideTimer();
    emit changed();
}

// The pointer left one control; the timer starts once it is on none.
void OverlayVisibility::unpinAndRestartTimer()
{
    m_groupsUnderPointer = std::max(0, m_groupsUnderPointer - 1);
    m_hideTimer.stop();
    startHideTimer();
    emit changed();
}
