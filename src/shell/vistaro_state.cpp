#include "shell/vistaro_state.h"

#include "build_config.h"
#include "epg/epg_provider.h"
#include "globals/app.h"
#include "media/media_player.h"
#include "media/vlc_media_player.h"
#include "platform/log.h"
#include "platform/system_info.h"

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

void VistaroState::setPlayerFactory(PlayerFactory factory)
{
    playerFactory() = std::move(factory);
}

void VistaroState::setProviderFactory(ProviderFactory factory)
{
    providerFactory() = std::move(factory);
}

VistaroState::VistaroState(QObject *parent)
    : QObject(parent)
    , m_player(playerFactory()(this))
{
    // The engine is up before the guide download starts, so the equalizer is
    // in place before the first channel opens.
    QPointer<VistaroState> self(this);
    App::init([self](std::optional<QString> failure) {
        if (self)
            self->onInitDone(failure);
    }, providerFactory()());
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
