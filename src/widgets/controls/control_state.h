#pragma once

#include "widgets/controls/channel_navigation.h"
#include "widgets/controls/device_restore.h"
#include "widgets/controls/favourite_marks.h"
#include "widgets/controls/full_screen.h"
#include "widgets/controls/held_keys.h"
#include "widgets/controls/number_entry.h"
#include "widgets/controls/overlay_notice.h"
#include "widgets/controls/overlay_visibility.h"
#include "widgets/controls/program_lines.h"
#include "widgets/controls/tap_recognizer.h"
#include "widgets/controls/volume_rules.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <memory>

class MediaPlayer;
class PreferenceStore;
class WindowService;

// The playback overlay's state, created once per overlay and kept across
// redraws. It owns single-job parts (channel navigation, visibility, number
// entry, volume rules, full screen, device restore, held keys, favourites,
// notice), wires them together and turns key events into their operations.
// The view binds to the parts' properties.
//
// It is given what it works on: the player, the channel list and the store.
// Playback starts as soon as the state has all three (after the QML
// component is complete, or at once when the last is set from C++); from
// then on it keeps them, and a different one is refused with a log line.
// Destroying the state stops the player; its timers die with it, so a late
// expiry does nothing.
class ControlState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(MediaPlayer *player READ player WRITE setPlayer NOTIFY playerChanged REQUIRED)
    Q_PROPERTY(ChannelList *channels READ channels WRITE setChannels NOTIFY channelsChanged REQUIRED)
    Q_PROPERTY(PreferenceStore *preferences READ preferences WRITE setPreferences NOTIFY preferencesChanged REQUIRED)
    // The item whose window goes full screen; ignored once a service was set.
    Q_PROPERTY(QQuickItem *windowItem READ windowItem WRITE setWindowItem NOTIFY windowItemChanged)
    Q_PROPERTY(ChannelNavigation *navigation READ navigation CONSTANT)
    Q_PROPERTY(OverlayVisibility *visibility READ visibility CONSTANT)
    Q_PROPERTY(NumberEntry *numberEntry READ numberEntry CONSTANT)
    Q_PROPERTY(FullScreen *fullScreen READ fullScreen CONSTANT)
    Q_PROPERTY(VolumeRules *volume READ volume CONSTANT)
    Q_PROPERTY(ProgramLines *programs READ programs CONSTANT)
    Q_PROPERTY(FavouriteMarks *favourites READ favourites CONSTANT)
    Q_PROPERTY(OverlayNotice *notice READ notice CONSTANT)
    Q_MOC_INCLUDE("media/media_player.h")
    Q_MOC_INCLUDE("store/preference_store.h")

public:
    explicit ControlState(QObject *parent = nullptr);
    ~ControlState() override;

    MediaPlayer *player() const;
    void setPlayer(MediaPlayer *player);
    ChannelList *channels() const;
    void setChannels(ChannelList *channels);
    PreferenceStore *preferences() const;
    void setPreferences(PreferenceStore *preferences);
    QQuickItem *windowItem() const;
    void setWindowItem(QQuickItem *item);
    void setWindowService(std::shared_ptr<WindowService> service);

    ChannelNavigation *navigation() { return &m_navigation; }
    OverlayVisibility *visibility() { return &m_visibility; }
    NumberEntry *numberEntry() { return &m_numberEntry; }
    FullScreen *fullScreen() { return m_fullScreen; }
    VolumeRules *volume() { return &m_volume; }
    ProgramLines *programs() { return &m_programs; }
    TapRecognizer *taps() { return &m_taps; }
    DeviceRestore *deviceRestore() { return &m_deviceRestore; }
    FavouriteMarks *favourites() { return &m_favourites; }
    OverlayNotice *notice() { return &m_notice; }

    Q_INVOKABLE void nextChannel();
    Q_INVOKABLE void previousChannel();
    Q_INVOKABLE void toggleFullscreen();
    // Back to the channel that played before the current one (Backspace).
    Q_INVOKABLE void switchBack();
    // Marks or unmarks the playing channel as a favourite (S, the star) and
    // says which in a notice.
    Q_INVOKABLE void toggleFavourite();
    // Switches to the channel numbered `number` (1-based), as a typed number
    // does; a number outside the list changes nothing. Then a show request.
    Q_INVOKABLE void chooseChannel(qint64 number);
    // The view's first drawing: schedules the restore of the stored audio
    // output device. Later calls do nothing.
    Q_INVOKABLE void firstBuild();
    // The show request: shows the overlay and restarts its hide timer.
    Q_INVOKABLE void cancelAndRestartTimer();
    // A control reports that the pointer came onto it (true) or left (false).
    Q_INVOKABLE void setPinState(bool pinned);

    // Every key event that reaches the overlay's key listener. `scanCode`
    // names the physical key (0 when the platform gives none).
    Q_INVOKABLE void keyPressed(int key, const QString &text, bool autoRepeat, quint32 scanCode = 0);
    Q_INVOKABLE void keyReleased(int key, bool autoRepeat, quint32 scanCode = 0);
    // The listener lost the keyboard: releases it will not see.
    Q_INVOKABLE void releaseAllKeys();

    // Pointer input anywhere on the overlay, also while it is hidden: a press
    // outside the buttons (a tap, or half of a double tap) and movement
    // without a button held.
    Q_INVOKABLE void pointerPressed();
    Q_INVOKABLE void pointerMoved();
    // The pointer came to rest in a control group (the previous/next band,
    // the full-screen button, the settings button) or left it.
    Q_INVOKABLE void groupEntered();
    Q_INVOKABLE void groupLeft();
    // A page (the settings) lies over the playback, or no longer does.
    Q_INVOKABLE void setCovered(bool covered);

    // The size of every button symbol for a window `windowWidth` wide.
    Q_INVOKABLE static double getIconSize(double windowWidth);

    void classBegin() override;
    void componentComplete() override;

signals:
    void playerChanged();
    void channelsChanged();
    void preferencesChanged();
    void windowItemChanged();
    // The keyboard's ways to the pages above the playback: E for the
    // settings (the same page as the settings button), F1 for the list of keys.
    void settingsRequested();
    void keyHelpRequested();
    // G: the programme guide.
    void guideRequested();
    // Ctrl+F: the programme guide with its search active.
    void guideSearchRequested();

private:
    // Playback has started with what was given; a different one is refused.
    bool refusesChange(const char *what);
    void startPlayback();
    void handleKeyEvent(const QString &text);
    void toggleMuteByKey();
    void onNumberEntryFinished(qint64 number);
    void updateProgramLines();

    QPointer<MediaPlayer> m_player;
    QPointer<ChannelList> m_channels;
    QPointer<PreferenceStore> m_preferences;
    QPointer<QQuickItem> m_windowItem;
    bool m_windowServiceInjected = false;
    bool m_componentPending = false;
    bool m_playbackStarted = false;

    ChannelNavigation m_navigation;
    OverlayVisibility m_visibility;
    NumberEntry m_numberEntry;
    VolumeRules m_volume;
    FullScreen *m_fullScreen;
    DeviceRestore m_deviceRestore;
    HeldKeys m_heldKeys;
    ProgramLines m_programs;
    TapRecognizer m_taps;
    FavouriteMarks m_favourites;
    OverlayNotice m_notice;
};
