#include "widgets/controls/control_state.h"

#include "globals/app.h"
#include "media/media_player.h"
#include "platform/log.h"
#include "platform/system_info.h"
#include "platform/window_service.h"
#include "store/preference_store.h"
#include "widgets/controls/item_window_service.h"

#include <algorithm>
#include <cmath>

namespace {
const QString lastVolumeKey = QStringLiteral("last_volume");
const QString unmutedVolumeKey = QStringLiteral("unmuted_volume");
const QString lastChannelKey = QStringLiteral("last_channel");
const QString deviceKey = QStringLiteral("device");

// A stored volume as the engine may take it: a hand-edited or damaged value
// must not blast the speakers. The stored value itself is left alone.
double storedVolume(const QString &key)
{
    const std::optional<double> stored = App::preferences().getDouble(key);
    if (!stored)
        return ControlState::defaultVolume;
    if (std::isnan(*stored)) {
        Log::record(QStringLiteral("Stored %1 is not a number, using %2")
                        .arg(key)
                        .arg(ControlState::defaultVolume));
        return ControlState::defaultVolume;
    }
    const double volume = std::clamp(*stored, 0.0, 1.0);
    if (volume != *stored)
        Log::record(QStringLiteral("Stored %1 %2 is out of range, using %3").arg(key).arg(*stored).arg(volume));
    return volume;
}
} // namespace

ControlState::ControlState(QObject *parent)
    : QObject(parent)
    , m_fullScreenSupported(!SystemInfo::isMacOS())
{
    for (QTimer *timer : {&m_hideTimer, &m_numberTimer, &m_deviceTimer})
        timer->setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, &ControlState::hide);
    connect(&m_numberTimer, &QTimer::timeout, this, &ControlState::stopEnteringNumbers);
    connect(&m_deviceTimer, &QTimer::timeout, this, &ControlState::loadDevice);
}

ControlState::~ControlState()
{
    if (m_player)
        m_player->stop();
}

MediaPlayer *ControlState::player() const
{
    return m_player;
}

void ControlState::setPlayer(MediaPlayer *player)
{
    if (player == m_player)
        return;
    if (m_playbackStarted) {
        Log::record(QStringLiteral("The overlay keeps the player it started with"));
        return;
    }
    m_player = player;
    emit playerChanged();
    if (!m_componentPending)
        startPlayback();
}

QQuickItem *ControlState::windowItem() const
{
    return m_windowItem;
}

void ControlState::setWindowItem(QQuickItem *item)
{
    if (item == m_windowItem)
        return;
    m_windowItem = item;
    if (!m_windowServiceInjected)
        m_windowService = std::make_shared<ItemWindowService>(item);
    emit windowItemChanged();
}

void ControlState::setWindowService(std::shared_ptr<WindowService> service)
{
    m_windowService = std::move(service);
    m_windowServiceInjected = true;
}

void ControlState::setFullScreenSupported(bool supported)
{
    m_fullScreenSupported = supported;
    emit changed();
}

void ControlState::setHideDelay(int ms)
{
    m_hideDelay = ms;
    emit delaysChanged();
}

void ControlState::setNumberEntryDelay(int ms)
{
    m_numberEntryDelay = ms;
    emit delaysChanged();
}

void ControlState::setDeviceRestoreDelay(int ms)
{
    m_deviceRestoreDelay = ms;
    emit delaysChanged();
}

void ControlState::classBegin()
{
    m_componentPending = true;
}

void ControlState::componentComplete()
{
    m_componentPending = false;
    startPlayback();
}

void ControlState::startPlayback()
{
    if (!m_player || m_playbackStarted)
        return;
    m_playbackStarted = true;

    m_player->setVolume(storedVolume(lastVolumeKey));

    ChannelList &channels = App::channels();
    connect(&channels, &ChannelList::changed, this, &ControlState::changed);
    if (channels.isEmpty())
        return;

    m_currentChannel = channels.at(0);
    if (const std::optional<qint64> lastId = App::preferences().getInt(lastChannelKey)) {
        const Channels &items = channels.items();
        const auto match = std::find_if(items.begin(), items.end(),
                                        [&](const ChannelPtr &c) { return c->id == *lastId; });
        if (match != items.end())
            m_currentChannel = *match;
    }
    m_player->open(m_currentChannel->url);
    emit changed();
}

int ControlState::currentNumber() const
{
    if (!m_currentChannel || !App::isInitialized())
        return 0;
    return int(App::channels().indexOf(m_currentChannel) + 1);
}

QString ControlState::currentName() const
{
    return m_currentChannel ? m_currentChannel->name : QString();
}

QString ControlState::previousChannelName() const
{
    const ChannelPtr channel = App::isInitialized() ? getPreviousChannel() : nullptr;
    return channel ? channel->name : QString();
}

QString ControlState::nextChannelName() const
{
    const ChannelPtr channel = App::isInitialized() ? getNextChannel() : nullptr;
    return channel ? channel->name : QString();
}

ChannelPtr ControlState::getNextChannel() const
{
    const ChannelList &channels = App::channels();
    if (channels.isEmpty())
        return nullptr;
    const qsizetype i = channels.indexOf(m_currentChannel);
    return i < channels.size() - 1 ? channels.at(i + 1) : channels.at(0);
}

ChannelPtr ControlState::getPreviousChannel() const
{
    const ChannelList &channels = App::channels();
    if (channels.isEmpty())
        return nullptr;
    const qsizetype i = channels.indexOf(m_currentChannel);
    return i > 0 ? channels.at(i - 1) : channels.at(channels.size() - 1);
}

void ControlState::switchChannel(const ChannelPtr &channel)
{
    if (!channel)
        return;
    m_currentChannel = channel;
    if (m_player)
        m_player->open(channel->url);
    App::preferences().setInt(lastChannelKey, channel->id);
    emit changed();
}

void ControlState::nextChannel()
{
    switchChannel(getNextChannel());
}

void ControlState::previousChannel()
{
    switchChannel(getPreviousChannel());
}

void ControlState::toggleFullscreen()
{
    if (!m_fullScreenSupported)
        return;
    if (m_isFullscreen) {
        if (m_windowService)
            m_windowService->leaveFullScreen();
        m_isFullscreen = false;
    } else {
        if (m_windowService)
            m_windowService->enterFullScreen();
        m_isFullscreen = true;
    }
    emit changed();
}

void ControlState::leaveFullScreen()
{
    // Also where the overlay never enters full screen itself: the window may
    // have been put there by the system.
    if (m_windowService)
        m_windowService->leaveFullScreen();
    m_isFullscreen = false;
    emit changed();
}

bool ControlState::isBiggestPossible(qint64 number) const
{
    return App::channels().size() < number * 10;
}

qint64 ControlState::getInputNumber(const QString &text)
{
    bool ok = false;
    const qint64 number = text.toLongLong(&ok, 10);
    return ok && number >= 0 ? number : -1;
}

void ControlState::handleDigit(qint64 digit)
{
    if (!m_enteringNumbers) {
        m_inputNumber = digit;
        m_enteringNumbers = true;
        cancelAndRestartTimer();
        startEnteringNumbers();
        emit changed();
        return;
    }
    m_inputNumber = m_inputNumber * 10 + digit;
    emit changed();
    if (isBiggestPossible(m_inputNumber))
        stopEnteringNumbers();
}

void ControlState::startEnteringNumbers()
{
    m_numberTimer.start(m_numberEntryDelay);
}

void ControlState::stopEnteringNumbers()
{
    m_numberTimer.stop();
    const qint64 number = m_inputNumber;
    const ChannelList &channels = App::channels();
    if (number > 0 && number <= channels.size())
        switchChannel(channels.at(number - 1));
    cancelAndRestartTimer();
    m_inputNumber = 0;
    m_enteringNumbers = false;
    emit changed();
}

void ControlState::firstBuild()
{
    if (!m_firstBuild)
        return;
    const bool deviceStored = App::preferences().getString(deviceKey).has_value();
    if (deviceStored && m_player && !m_player->outputDevices().isEmpty())
        m_deviceTimer.start(m_deviceRestoreDelay);
    m_firstBuild = false;
}

void ControlState::loadDevice()
{
    if (!m_player)
        return;
    QList<OutputDevice> devices = m_player->outputDevices();
    const std::optional<QString> stored = App::preferences().getString(deviceKey);
    auto match = std::find_if(devices.cbegin(), devices.cend(),
                              [&](const OutputDevice &d) { return stored && d.id == *stored; });
    if (match == devices.cend()) {
        devices = m_player->outputDevices();
        if (devices.isEmpty())
            return;
        match = devices.cbegin();
    }
    m_player->setOutputDevice(match->id, match->name);
}

void ControlState::cancelAndRestartTimer()
{
    m_hideTimer.stop();
    startHideTimer();
    m_hidden = false;
    m_shownOnce = true;
    emit changed();
}

void ControlState::startHideTimer()
{
    if (!m_pinned)
        m_hideTimer.start(m_hideDelay);
}

void ControlState::hide()
{
    m_hidden = true;
    emit changed();
}

void ControlState::setPinState(bool pinned)
{
    m_pinned = pinned;
    cancelAndRestartTimer();
}

namespace {
quint64 physicalKey(int key, quint32 scanCode)
{
    return scanCode ? (quint64(1) << 32) | scanCode : quint64(quint32(key));
}
} // namespace

void ControlState::keyPressed(int key, const QString &text, bool autoRepeat, quint32 scanCode)
{
    Q_UNUSED(autoRepeat) // a repeated press acts like a press
    m_heldKeys.insert(physicalKey(key, scanCode), key);
    handleKeyEvent(text);
}

void ControlState::keyReleased(int key, bool autoRepeat, quint32 scanCode)
{
    // Auto-repeat sends a release before each repeated press while the key
    // stays down; only the press of such a pair counts.
    if (autoRepeat)
        return;
    m_heldKeys.remove(physicalKey(key, scanCode));
    handleKeyEvent(QString());
}

void ControlState::releaseAllKeys()
{
    m_heldKeys.clear();
}

void ControlState::handleKeyEvent(const QString &text)
{
    const auto held = [this](Qt::Key key) {
        return std::find(m_heldKeys.cbegin(), m_heldKeys.cend(), int(key)) != m_heldKeys.cend();
    };
    if (held(Qt::Key_Down)) {
        cancelAndRestartTimer();
        previousChannel();
    } else if (held(Qt::Key_Up)) {
        cancelAndRestartTimer();
        nextChannel();
    } else if (held(Qt::Key_Plus)) {
        stepVolume(volumeStep);
    } else if (held(Qt::Key_Minus)) {
        stepVolume(-volumeStep);
    } else if (held(Qt::Key_M)) {
        toggleMute();
    } else if (held(Qt::Key_Escape)) {
        cancelAndRestartTimer();
        leaveFullScreen();
    } else if (const qint64 digit = getInputNumber(text); digit >= 0) {
        handleDigit(digit);
    }
}

void ControlState::stepVolume(double delta)
{
    if (!m_player)
        return;
    double volume = m_player->volume() + delta;
    if (delta > 0 && volume > 1.0)
        volume = 1.0;
    if (delta < 0 && volume < 0.0)
        volume = 0.0;
    m_player->setVolume(volume);
    App::preferences().setDouble(lastVolumeKey, volume);
    emit changed();
}

void ControlState::toggleMute()
{
    if (!m_player)
        return;
    const double current = m_player->volume();
    if (current > 0.0) {
        App::preferences().setDouble(unmutedVolumeKey, current);
        App::preferences().setDouble(lastVolumeKey, 0.0);
        m_player->setVolume(0.0);
    } else {
        const double unmuted = storedVolume(unmutedVolumeKey);
        m_player->setVolume(unmuted);
        App::preferences().setDouble(lastVolumeKey, unmuted);
    }
    emit changed();
}
