#pragma once

#include "media/media_player.h"
#include "shell/wake_lock.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class EpgProvider;

// State of the root component: owns the one media player for the whole run
// and follows the start-up operation (App::init) for the home screen.
class VistaroState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(Screen screen READ screen NOTIFY homeScreenChanged)
    Q_PROPERTY(QString failureText READ failureText NOTIFY homeScreenChanged)
    Q_PROPERTY(MediaPlayer *player READ player CONSTANT)
    Q_PROPERTY(QString supportEmail READ supportEmail CONSTANT)
public:
    // What the home screen shows. Playing is final: once the video surface
    // is there it stays, whatever the channel list does afterwards.
    enum class Screen { Loading, Failed, NoChannels, Playing };
    Q_ENUM(Screen)

    // Tests replace the real player (the default creates the libVLC player)
    // and the guide provider (the default reaches the build's guide server).
    using PlayerFactory = std::function<MediaPlayer *(QObject *parent)>;
    using ProviderFactory = std::function<std::shared_ptr<EpgProvider>()>;
    static void setPlayerFactory(PlayerFactory factory);
    static void setProviderFactory(ProviderFactory factory);

    // Creates the media player and then starts App::init, ahead of the
    // window: the program entry calls it before it loads the QML, so that
    // the engine comes up and the guide downloads while the window and its
    // QML load. The next VistaroState takes both over instead of creating
    // its own. Without this call a VistaroState does the same itself.
    static void beginStartUp();

    explicit VistaroState(QObject *parent = nullptr);
    ~VistaroState() override;

    Screen screen() const { return m_screen; }
    QString failureText() const { return m_failureText; }
    MediaPlayer *player() const { return m_player; }
    QString supportEmail() const;

    // Wake lock, player notifications, then the equalizer. Runs once; the
    // QML engine calls it when the root component is complete.
    void start();

    void classBegin() override {}
    void componentComplete() override { start(); }

signals:
    // The start-up operation or the channel list changed what the home
    // screen shows.
    void homeScreenChanged();

private:
    struct StartUp;
    static std::shared_ptr<StartUp> &begunStartUp(); // begun by the program entry, not yet taken
    void onInitDone(const std::optional<QString> &failure);
    void applyEqualizer();
    void updateChannelsScreen();

    std::shared_ptr<StartUp> m_startUp;
    MediaPlayer *m_player = nullptr;
    Screen m_screen = Screen::Loading;
    QString m_failureText;
    bool m_started = false;
    WakeLock m_wakeLock;
};
