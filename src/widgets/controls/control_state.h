#pragma once

#include "media/media_player.h"
#include "model/channel.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QHash>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <memory>

class WindowService;

// The playback overlay's state: the channel that plays, the overlay's
// visibility with its hide timer, the typed channel number, full screen and
// the keyboard. Created once per overlay and kept across redraws; the view
// binds to its properties and is told to redraw through changed().
//
// Playback starts as soon as the state has its player (after the QML
// component is complete, or at once when set from C++). Destroying the state
// stops the player; its timers die with it, so a late expiry does nothing.
class ControlState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(MediaPlayer *player READ player WRITE setPlayer NOTIFY playerChanged)
    // The item whose window goes full screen; ignored once a service was set.
    Q_PROPERTY(QQuickItem *windowItem READ windowItem WRITE setWindowItem NOTIFY windowItemChanged)

    Q_PROPERTY(bool hidden READ hidden NOTIFY changed)
    Q_PROPERTY(bool pinned READ pinned NOTIFY changed)
    Q_PROPERTY(bool shownOnce READ shownOnce NOTIFY changed)
    Q_PROPERTY(bool isFullscreen READ isFullscreen NOTIFY changed)
    Q_PROPERTY(bool fullScreenSupported READ fullScreenSupported NOTIFY changed)
    Q_PROPERTY(bool enteringNumbers READ enteringNumbers NOTIFY changed)
    Q_PROPERTY(qint64 inputNumber READ inputNumber NOTIFY changed)

    // Derived from the current channel and its position in App::channels().
    Q_PROPERTY(int currentNumber READ currentNumber NOTIFY changed)
    Q_PROPERTY(QString currentName READ currentName NOTIFY changed)
    Q_PROPERTY(QString previousChannelName READ previousChannelName NOTIFY changed)
    Q_PROPERTY(QString nextChannelName READ nextChannelName NOTIFY changed)

    // Durations in milliseconds; tests shorten them.
    Q_PROPERTY(int hideDelay READ hideDelay WRITE setHideDelay NOTIFY delaysChanged)
    Q_PROPERTY(int numberEntryDelay READ numberEntryDelay WRITE setNumberEntryDelay NOTIFY delaysChanged)
    Q_PROPERTY(int deviceRestoreDelay READ deviceRestoreDelay WRITE setDeviceRestoreDelay NOTIFY delaysChanged)

public:
    static constexpr int defaultHideDelay = 7000;
    static constexpr int defaultNumberEntryDelay = 2000;
    static constexpr int defaultDeviceRestoreDelay = 1000;
    static constexpr double volumeStep = 0.05;
    static constexpr double defaultVolume = 0.5;

    explicit ControlState(QObject *parent = nullptr);
    ~ControlState() override;

    MediaPlayer *player() const;
    // The player is given once; playback starts with it.
    void setPlayer(MediaPlayer *player);

    QQuickItem *windowItem() const;
    void setWindowItem(QQuickItem *item);
    void setWindowService(std::shared_ptr<WindowService> service);

    bool hidden() const { return m_hidden; }
    bool pinned() const { return m_pinned; }
    bool shownOnce() const { return m_shownOnce; }
    bool isFullscreen() const { return m_isFullscreen; }
    bool fullScreenSupported() const { return m_fullScreenSupported; }
    // Tests only: pretend to run on a system without full screen (macOS).
    void setFullScreenSupported(bool supported);
    bool enteringNumbers() const { return m_enteringNumbers; }
    qint64 inputNumber() const { return m_inputNumber; }

    ChannelPtr currentChannel() const { return m_currentChannel; }
    int currentNumber() const;
    QString currentName() const;
    QString previousChannelName() const;
    QString nextChannelName() const;

    int hideDelay() const { return m_hideDelay; }
    void setHideDelay(int ms);
    int numberEntryDelay() const { return m_numberEntryDelay; }
    void setNumberEntryDelay(int ms);
    int deviceRestoreDelay() const { return m_deviceRestoreDelay; }
    // Milliseconds until the running number entry ends; -1 when none runs.
    int numberEntryRemaining() const { return m_numberTimer.remainingTime(); }
    void setDeviceRestoreDelay(int ms);

    // Neighbours in App::channels() by identity, wrapping at both ends; a
    // current channel missing from the list gives the first (next) or the
    // last (previous). Null only for an empty list.
    ChannelPtr getNextChannel() const;
    ChannelPtr getPreviousChannel() const;

    void switchChannel(const ChannelPtr &channel);
    Q_INVOKABLE void nextChannel();
    Q_INVOKABLE void previousChannel();
    Q_INVOKABLE void toggleFullscreen();

    // True when no channel number starts with `number` followed by one more digit.
    bool isBiggestPossible(qint64 number) const;
    // The number that the text a key produced reads as; -1 when it is none.
    static qint64 getInputNumber(const QString &text);

    // The view's first drawing: schedules the restore of the stored audio
    // output device. Later calls do nothing.
    Q_INVOKABLE void firstBuild();
    void loadDevice();

    // The show request: shows the overlay and restarts its hide timer.
    Q_INVOKABLE void cancelAndRestartTimer();
    void startHideTimer();
    // A control reports that the pointer came onto it (true) or left (false).
    Q_INVOKABLE void setPinState(bool pinned);

    // Every key event that reaches the overlay's key listener. `scanCode`
    // names the physical key (0 when the platform gives none).
    Q_INVOKABLE void keyPressed(int key, const QString &text, bool autoRepeat, quint32 scanCode = 0);
    Q_INVOKABLE void keyReleased(int key, bool autoRepeat, quint32 scanCode = 0);
    // The listener lost the keyboard: releases it will not see.
    Q_INVOKABLE void releaseAllKeys();

    void classBegin() override;
    void componentComplete() override;

signals:
    void changed();
    void playerChanged();
    void windowItemChanged();
    void delaysChanged();

private:
    void startPlayback();
    void handleKeyEvent(const QString &text);
    void stepVolume(double delta);
    void toggleMute();
    void leaveFullScreen();
    void handleDigit(qint64 digit);
    void startEnteringNumbers();
    void stopEnteringNumbers();
    void hide();

    QPointer<MediaPlayer> m_player;
    QPointer<QQuickItem> m_windowItem;
    std::shared_ptr<WindowService> m_windowService;
    bool m_windowServiceInjected = false;
    bool m_componentPending = false;
    bool m_playbackStarted = false;

    bool m_hidden = true;
    bool m_pinned = false;
    bool m_shownOnce = false;
    bool m_isFullscreen = false;
    bool m_fullScreenSupported;
    QTimer m_hideTimer;
    QTimer m_numberTimer;
    QTimer m_deviceTimer;
    ChannelPtr m_currentChannel;
    bool m_firstBuild = true;
    bool m_enteringNumbers = false;
    qint64 m_inputNumber = 0;
    // Held keys by physical key, with the key each one was pressed as: a key
    // may be released under another name (Shift let go before "+" turns its
    // release into one of "=").
    QHash<quint64, int> m_heldKeys;

    int m_hideDelay = defaultHideDelay;
    int m_numberEntryDelay = defaultNumberEntryDelay;
    int m_deviceRestoreDelay = defaultDeviceRestoreDelay;
};
