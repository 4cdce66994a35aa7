/*
 * Drives the home screen from two inputs that may come in either order: the start-up object and
 * the call of start(). followStartUp() runs after both and goes on only when both are there. The
 * finished result then selects the failure screen or hands over to the channel list, whose changes
 * can still move the screen from NoChannels to Playing.
 */
#include "shell/vistaro_state.h"

#include "build_config.h"
#include "platform/log.h"

namespace {
// libVLC's "Live" preset, lifted, with extra weight on the lowest band.
const EqualizerSettings startEqualizer{9, 10.0f, {{31.25f, 10.0f}}};
} // namespace

VistaroState::~VistaroState()
{
    // The player is a child object, which the QObject destructor deletes only after this body, so
    // it can still be stopped here.
    if (m_player)
        m_player->stop();
    // Preferences are null while the start-up is pending and after it failed; there is nothing to
    // flush then.
    if (m_startUp && m_startUp->preferences())
        m_startUp->preferences()->flush();
    if (!m_system->isLinux())
        m_wakeLock->release();
    Log::record(QStringLiteral("Exit :)"));
}

void VistaroState::setPlayer(MediaPlayer *player)
{
    if (player == m_player)
        return;
    if (m_player) {
        Log::record(QStringLiteral("The root component keeps the player it was given first"));
        return;
    }
    m_player = player;
    // The parent makes this object the owner, and AppObjects leaves a player with a parent alone.
    if (m_player)
        m_player->setParent(this);
    emit playerChanged();
}

void VistaroState::setStartUp(StartUp *startUp)
{
    if (startUp == m_startUp)
        return;
    if (m_startUp) {
        Log::record(QStringLiteral("The root component follows the start-up it was given first"));
        return;
    }
    m_startUp = startUp;
    emit startUpChanged();
    followStartUp();
}

QString VistaroState::supportEmail() const
{
    return QString::fromUtf8(BuildConfig::supportEmail);
}

void VistaroState::setPlatform(const OperatingSystem &system, std::unique_ptr<WakeLock> wakeLock)
{
    // start() has acquired the old lock by now; replacing it would leave the destructor releasing
    // one that was never acquired.
    if (m_started) {
        Log::record(QStringLiteral("The root component keeps its wake lock once started"));
        return;
    }
    m_system = &system;
    m_wakeLock = std::move(wakeLock);
}

void VistaroState::start()
{
    if (m_started)
        return;
    m_started = true;

    if (!m_system->isLinux())
        m_wakeLock->acquire();

    // Player notifications change nothing the home screen shows (the views
    // below bind to what they show); engine errors are ignored.
    applyEqualizer();
    followStartUp();
}

void VistaroState::applyEqualizer()
{
    if (m_player)
        m_player->setEqualizer(startEqualizer);
}

// The result shows only once the state has started, so the equalizer is in
// place before the first channel opens.
void VistaroState::followStartUp()
{
    if (!m_started || !m_startUp)
        return;
    if (m_startUp->finished())
        onStartUpFinished();
    else
        connect(m_startUp, &StartUp::finishedChanged, this, &VistaroState::onStartUpFinished, Qt::UniqueConnection);
}

void VistaroState::onStartUpFinished()
{
    // Guards against a second run, which would connect to the channel list twice.
    if (m_startUpShown || !m_startUp || !m_startUp->finished())
        return;
    m_startUpShown = true;
    // Returns without connecting to a channel list, so nothing moves the screen away from Failed.
    if (m_startUp->failure()) {
        m_screen = Screen::Failed;
        m_failureText = *m_startUp->failure();
        emit homeScreenChanged();
        return;
    }
    if (ChannelList *channels = m_startUp->channels())
        connect(channels, &ChannelList::changed, this, &VistaroState::updateChannelsScreen);
    updateChannelsScreen();
}

void VistaroState::updateChannelsScreen()
{
    if (m_screen == Screen::Playing)
        return;
    // A missing list counts as an empty one. For example, an empty list turns Loading into
    // NoChannels, its first channel then gives Playing, and emptying it again changes nothing.
    const ChannelList *channels = m_startUp ? m_startUp->channels() : nullptr;
    const Screen next = !channels || channels->isEmpty() ? Screen::NoChannels : Screen::Playing;
    if (next == m_screen)
        return;
    m_screen = next;
    emit homeScreenChanged();
}
