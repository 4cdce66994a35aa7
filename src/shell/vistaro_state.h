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
    Q_PROPERTY(Status status READ status NOTIFY homeScreenChanged)
    Q_PROPERTY(QString failureText READ failureText NOTIFY homeScreenChanged)
    Q_PROPERTY(bool hasChannels READ hasChannels NOTIFY homeScreenChanged)
    Q_PROPERTY(MediaPlayer *player READ player CONSTANT)
    Q_PROPERTY(QString supportEmail READ supportEmail CONSTANT)
public:
    enum class Status { Loading, Failed, Ready };
    Q_ENUM(Status)

    // Tests replace the real player (the default creates the libVLC player)
    // and the guide provider (the default reaches the build's guide server).
    using PlayerFactory = std::function<MediaPlayer *(QObject *parent)>;
    using ProviderFactory = std::function<std::shared_ptr<EpgProvider>()>;
    static void setPlayerFactory(PlayerFactory factory);
    static void setProviderFactory(ProviderFactory factory);

    explicit VistaroState(QObject *parent = nullptr);
    ~VistaroState() override;

    Status status() const { return m_status; }
    QString failureText() const { return m_failureText; }
    bool hasChannels() const;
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
    // A player notification: the home screen draws again, its content stays.
    void redrawRequested();

private:
    void onInitDone(const std::optional<QString> &failure);
    void applyEqualizer();

    MediaPlayer *m_player = nullptr;
    Status m_status = Status::Loading;
    QString m_failureText;
    bool m_started = false;
    WakeLock m_wakeLock;
};
