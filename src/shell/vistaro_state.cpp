#include "shell/vistaro_state.h"

#include "build_config.h"
#include "epg/epg_provider.h"
#include "globals/app.h"
#include "media/media_player.h"
#include "media/vlc_media_player.h"
#include "platform/log.h"
#include "platform/system_info.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace {
VistaroState::PlayerFactory &playerFactory()
{
    static VistaroState::PlayerFactory factory = [](QObject *parent) -> MediaPlayer * {
        // Player id 0 with the engine's start-up arguments.
        return new VlcMediaPlayer(parent);
    };
    return factory;
}

VistaroState::ProviderFactory &providerFactory()
{
    static VistaroState::ProviderFactory factory = [] { return std::shared_ptr<EpgProvider>(); };
    return factory;
}

// libVLC's "Live" preset, lifted, with extra weight on the lowest band.
const EqualizerSettings startEqualizer{9, 10.0f, {{31.25f, 10.0f}}};
} // namespace

// The player and the running start-up operation, until a VistaroState
// takes them over.
struct VistaroState::StartUp {
    QPointer<MediaPlayer> player;
    bool finished = false;
    std::optional<QString> failure;
    std::function<void(const std::optional<QString> &)> onFinished;

    // Player first, then App::init: the engine is up before the guide
    // download starts, so the equalizer is in place before the first
    // channel opens.
    static std::shared_ptr<StartUp> begin(QObject *playerParent)
    {
        auto startUp = std::make_shared<StartUp>();
        startUp->player = playerFactory()(playerParent);
        App::init([weak = std::weak_ptr<StartUp>(startUp)](std::optional<QString> failure) {
            if (const auto self = weak.lock())
                self->finish(std::move(failure));
        }, providerFactory()());
        return startUp;
    }

    void finish(std::optional<QString> result)
    {
        finished = true;
        failure = std::move(result);
        if (onFinished)
            onFinished(failure);
    }
};

std::shared_ptr<VistaroState::StartUp> &VistaroState::begunStartUp()
{
    static std::shared_ptr<StartUp> startUp;
    return startUp;
}

void VistaroState::setPlayerFactory(PlayerFactory factory)
{
    playerFactory() = std::move(factory);
}

void VistaroState::setProviderFactory(ProviderFactory factory)
{
    providerFactory() = std::move(factory);
}

void VistaroState::beginStartUp()
{
    // Until the root component takes it, the player belongs to the
    // application, so it goes with it should the window never load.
    begunStartUp() = StartUp::begin(QCoreApplication::instance());
}

VistaroState::VistaroState(QObject *parent) : QObject(parent)
{
    const bool begunEarly = begunStartUp() != nullptr;
    m_startUp = begunEarly ? std::exchange(begunStartUp(), nullptr) : StartUp::begin(this);
    m_player = m_startUp->player;
    m_player->setParent(this);
    QPointer<VistaroState> self(this);
    if (!m_startUp->finished) {
        m_startUp->onFinished = [self](const std::optional<QString> &failure) {
            if (self)
                self->onInitDone(failure);
        };
    } else if (begunEarly) {
        // Finished before this component existed: show the result once the
        // component is complete, so the equalizer still comes first.
        QMetaObject::invokeMethod(this, [self, failure = m_startUp->failure] {
            if (self)
                self->onInitDone(failure);
        }, Qt::QueuedConnection);
    } else {
        onInitDone(m_startUp->failure);
    }
}

VistaroState::~VistaroState()
{
    m_player->stop();
    App::flushPreferences();
    if (!SystemInfo::isLinux())
        m_wakeLock.release();
    Log::record(QStringLiteral("Exit :)"));
}

QString VistaroState::supportEmail() const
{
    return QString::fromUtf8(BuildConfig::supportEmail);
}

void VistaroState::start()
{
    if (m_started)
        return;
    m_started = true;

    if (!SystemInfo::isLinux())
        m_wakeLock.acquire();

    // Player notifications change nothing the home screen shows (the views
    // below bind to what they show); engine errors are ignored.
    applyEqualizer();
}

void VistaroState::applyEqualizer()
{
    m_player->setEqualizer(startEqualizer);
}

void VistaroState::onInitDone(const std::optional<QString> &failure)
{
    if (failure) {
        m_screen = Screen::Failed;
        m_failureText = *failure;
        emit homeScreenChanged();
        return;
    }
    connect(&App::channels(), &ChannelList::changed, this, &VistaroState::updateChannelsScreen);
    updateChannelsScreen();
}

void VistaroState::updateChannelsScreen()
{
    if (m_screen == Screen::Playing)
        return;
    const Screen next = App::channels().isEmpty() ? Screen::NoChannels : Screen::Playing;
    if (next == m_screen)
        return;
    m_screen = next;
    emit homeScreenChanged();
}
