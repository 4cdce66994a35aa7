#pragma once

#include "media/media_player.h"
#include "platform/operating_system.h"
#include "shell/start_up.h"
#include "shell/wake_lock.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

// State of the root component: owns the one media player for the whole run
// (it is handed the player and takes it over) and follows the start-up
// operation for the home screen.
class VistaroState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(Screen screen READ screen NOTIFY homeScreenChanged)
    Q_PROPERTY(QString failureText READ failureText NOTIFY homeScreenChanged)
    Q_PROPERTY(MediaPlayer *player READ player WRITE setPlayer NOTIFY playerChanged REQUIRED)
    Q_PROPERTY(StartUp *startUp READ startUp WRITE setStartUp NOTIFY startUpChanged REQUIRED)
    Q_PROPERTY(QString supportEmail READ supportEmail CONSTANT)
public:
    // What the home screen shows. Playing is final: once the video surface
    // is there it stays, whatever the channel list does afterwards.
    enum class Screen { Loading, Failed, NoChannels, Playing };
    Q_ENUM(Screen)

    using QObject::QObject;
    ~VistaroState() override;

    Screen screen() const { return m_screen; }
    QString failureText() const { return m_failureText; }
    MediaPlayer *player() const { return m_player; }
    // Given once; the state becomes the player's owner.
    void setPlayer(MediaPlayer *player);
    StartUp *startUp() const { return m_startUp; }
    // Given once; its result shows once the state has started.
    void setStartUp(StartUp *startUp);
    QString supportEmail() const;

    // The system the wake lock is held on (every one but Linux) and the
    // lock; the running system's until changed, which must come before
    // start().
    void setPlatform(const OperatingSystem &system, std::unique_ptr<WakeLock> wakeLock);

    // Wake lock, the equalizer, then the start-up's result (at once when it
    // has finished already, else when it does). Runs once; the QML engine
    // calls it when the root component is complete.
    void start();

    void classBegin() override {}
    void componentComplete() override { start(); }

signals:
    // The start-up operation or the channel list changed what the home
    // screen shows.
    void homeScreenChanged();
    void playerChanged();
    void startUpChanged();

private:
    void followStartUp();
    void onStartUpFinished();
    void applyEqualizer();
    void updateChannelsScreen();

    QPointer<MediaPlayer> m_player;
    QPointer<StartUp> m_startUp;
    Screen m_screen = Screen::Loading;
    QString m_failureText;
    bool m_started = false;
    bool m_startUpShown = false;
    const OperatingSystem *m_system = &OperatingSystem::running();
    std::unique_ptr<WakeLock> m_wakeLock = std::make_unique<SystemWakeLock>();
};
