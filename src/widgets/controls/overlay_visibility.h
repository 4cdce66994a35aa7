#pragma once

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

// Whether the playback overlay is shown: a state machine over the hidden
// flag, the shown-once flag, the pinned flag (the pointer rests on a control:
// on one of the control groups, which are counted since Qt reports the group
// the pointer comes onto before the one it leaves, or on the volume control,
// whose own reports say whether the pointer is on it),
// the covered flag (a page such as the settings lies over the playback) and
// the hide timer. Its transitions are the table in the .cpp file.
class OverlayVisibility : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of ControlState")
    Q_PROPERTY(bool hidden READ hidden NOTIFY changed)
    Q_PROPERTY(bool pinned READ pinned NOTIFY changed)
public:
    static constexpr int defaultHideDelay = 7000;

    enum class State { Initial, Shown, ShownPinned, Hidden, Covered };
    Q_ENUM(State)
    enum class Event {
        ShowRequest,      // keys, previous/next, end of a number entry, pointer movement
        HideTimerExpired,
        Tap,              // outside the overlay's buttons and slider
        GroupEntered,     // the pointer came to rest in a control group
        GroupLeft,
        DoubleTap,        // full screen; leaves the visibility alone
        Covered,          // a page was opened over the playback
        Uncovered,        // and closed again
    };
    Q_ENUM(Event)

    explicit OverlayVisibility(QObject *parent = nullptr);

    bool hidden() const { return m_hidden; }
    bool pinned() const { return m_groupsUnderPointer > 0 || m_onReportingControl; }
    bool shownOnce() const { return m_shownOnce; }
    bool hideTimerRunning() const { return m_hideTimer.isActive(); }
    State state() const;

    void handle(Event event);
    // A control that tracks the pointer itself (the volume control) reports
    // it on the control (true) or gone (false); its last report pins or
    // unpins beside the groups, and it makes a show request.
    void setPinState(bool pinned);

    int hideDelay() const { return m_hideDelay; }
    void setHideDelay(int ms) { m_hideDelay = ms; }

signals:
    void changed();

private:
    struct Transition;
    static const Transition transitions[];

    void showRequest();
    void startHideTimer();
    void hide();
    void pin();
    void unpin();
    void unpinAndShow();
    void unpinAndRestartTimer();
    void cover();
    void uncover();

    bool m_hidden = true;
    bool m_shownOnce = false;
    int m_groupsUnderPointer = 0;
    bool m_onReportingControl = false;
    bool m_covered = false;
    QTimer m_hideTimer;
    int m_hideDelay = defaultHideDelay;
};
