/*
 * Joins the parts of the playback overlay: it connects their signals, starts playback and turns
 * key, pointer and tap input into calls on them. The setters for player, channel list and store
 * may come in any order; each new object leads to startPlayback(), which acts once, when all three
 * are there. After that, a channel change goes through the navigation, whose changed signal brings
 * the programme lines and the favourites up to date.
 */
#include "widgets/controls/control_state.h"

#include "build_config.h"
#include "media/media_player.h"
#include "platform/log.h"
#include "platform/system_info.h"
#include "store/preference_store.h"
#include "widgets/controls/item_window_service.h"

#include <QDateTime>

#include <algorithm>

ControlState::ControlState(QObject *parent)
    : QObject(parent)
    , m_fullScreen(new FullScreen(!SystemInfo::isMacOS(), this))
    , m_heldKeys(!SystemInfo::isMacOS())
{
    connect(&m_numberEntry, &NumberEntry::started, this, &ControlState::cancelAndRestartTimer);
    connect(&m_numberEntry, &NumberEntry::finished, this, &ControlState::onNumberEntryFinished);
    connect(&m_taps, &TapRecognizer::tapped, this, [this] { m_visibility.handle(OverlayVisibility::Event::Tap); });
    connect(&m_taps, &TapRecognizer::doubleTapped, this, [this] {
        toggleFullscreen();
        m_visibility.handle(OverlayVisibility::Event::DoubleTap);
    });
    // The programme lines show the time of the overlay's last redraw.
    connect(&m_navigation, &ChannelNavigation::changed, this, &ControlState::updateProgramLines);
    connect(&m_numberEntry, &NumberEntry::changed, this, &ControlState::updateProgramLines);
    connect(&m_visibility, &OverlayVisibility::changed, this, &ControlState::updateProgramLines);
    // toggleCurrent() takes no channel, so the favourites have to be told which one is playing on
    // each change.
    connect(&m_navigation, &ChannelNavigation::changed, this,
            [this] { m_favourites.setCurrent(m_navigation.currentChannel()); });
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

// Returns the flag and logs only when it is set. The setters compare with the present object
// first, so giving the same one again is neither refused nor logged.
bool ControlState::refusesChange(const char *what)
{
    if (m_playbackStarted)
        Log::record(QStringLiteral("The overlay keeps the %1 it started with").arg(QLatin1String(what)));
    return m_playbackStarted;
}

void ControlState::setPlayer(MediaPlayer *player)
{
    if (player == m_player || refusesChange("player"))
        return;
    m_player = player;
    m_volume.setPlayer(player);
    m_deviceRestore.setPlayer(player);
    emit playerChanged();
    startPlayback();
}

ChannelList *ControlState::channels() const
{
    return m_channels;
}

void ControlState::setChannels(ChannelList *channels)
{
    if (channels == m_channels || refusesChange("channel list"))
        return;
    m_channels = channels;
    emit channelsChanged();
    startPlayback();
}

PreferenceStore *ControlState::preferences() const
{
    return m_preferences;
}

void ControlState::setPreferences(PreferenceStore *preferences)
{
    if (preferences == m_preferences || refusesChange("store"))
        return;
    m_preferences = preferences;
    m_volume.setStore(preferences);
    m_deviceRestore.setStore(preferences);
    emit preferencesChanged();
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
    // With an injected service the item is still remembered and announced; only the replacement of
    // that service is left out.
    if (!m_windowServiceInjected)
        m_fullScreen->setWindowService(std::make_shared<ItemWindowService>(item));
    emit windowItemChanged();
}

void ControlState::setWindowService(std::shared_ptr<WindowService> service)
{
    m_fullScreen->setWindowService(std::move(service));
    m_windowServiceInjected = true;
}

void ControlState::classBegin()
{
    // QML calls this before it sets the properties, so no setter can start playback while others
    // are still to come. An object constructed directly in C++ does not get the call and starts
    // from its last setter.
    m_componentPending = true;
}

void ControlState::componentComplete()
{
    m_componentPending = false;
    startPlayback();
}

void ControlState::startPlayback()
{
    if (m_componentPending || m_playbackStarted || !m_player || !m_channels || !m_preferences)
        return;
    // Set first, so that anything the calls below trigger finds playback started and cannot enter
    // here again.
    m_playbackStarted = true;
    // Comes before the navigation opens a channel, so playback begins at the stored volume.
    m_player->setVolume(m_volume.storedLastVolume());
    ChannelPlayback playback;
    playback.preparedNeighbours = BuildConfig::preparedNeighbours;
    // Has to precede the navigation, whose start() emits changed() and so passes the current
    // channel to the favourites; they have their list and store by then.
    m_favourites.start(*m_channels, *m_preferences);
    m_navigation.start(*m_channels, *m_preferences, *m_player, std::move(playback));
}

void ControlState::nextChannel()
{
    m_navigation.nextChannel();
}

void ControlState::previousChannel()
{
    m_navigation.previousChannel();
}

void ControlState::toggleFullscreen()
{
    m_fullScreen->toggle();
}

void ControlState::switchBack()
{
    // Asked first so that Backspace without a channel to return to does not bring up the overlay.
    if (!m_navigation.channelBefore())
        return;
    cancelAndRestartTimer();
    m_navigation.switchBack();
}

void ControlState::toggleFavourite()
{
    switch (m_favourites.toggleCurrent()) {
    case FavouriteMarks::Outcome::Added:
        m_notice.show(QStringLiteral("Zu den Favoriten hinzugefügt"));
        break;
    case FavouriteMarks::Outcome::Removed:
        m_notice.show(QStringLiteral("Aus den Favoriten entfernt"));
        break;
    case FavouriteMarks::Outcome::Refused:
        if (m_channels && m_channels->isDemo())
            m_notice.show(QStringLiteral("Die Demo-Sender haben keine Favoriten"));
        break;
    }
}

void ControlState::firstBuild()
{
    m_deviceRestore.firstBuild();
}

void ControlState::cancelAndRestartTimer()
{
    m_visibility.handle(OverlayVisibility::Event::ShowRequest);
}

void ControlState::setPinState(bool pinned)
{
    m_visibility.setPinState(pinned);
}

void ControlState::pointerPressed()
{
    m_taps.press();
}

void ControlState::pointerMoved()
{
    m_visibility.handle(OverlayVisibility::Event::ShowRequest);
}

void ControlState::groupEntered()
{
    m_visibility.handle(OverlayVisibility::Event::GroupEntered);
}

void ControlState::groupLeft()
{
    m_visibility.handle(OverlayVisibility::Event::GroupLeft);
}

void ControlState::setCovered(bool covered)
{
    m_visibility.handle(covered ? OverlayVisibility::Event::Covered : OverlayVisibility::Event::Uncovered);
}

double ControlState::getIconSize(double windowWidth)
{
    // One fortieth of the width, held between 25 and 35: 1200 gives 30, anything below 1000 stays
    // at 25 and anything above 1400 at 35.
    return std::clamp(windowWidth / 40.0, 25.0, 35.0);
}

void ControlState::updateProgramLines()
{
    m_programs.update(m_navigation.currentChannel().get(), QDateTime::currentDateTime(), m_numberEntry.enteringNumbers());
}

void ControlState::onNumberEntryFinished(qint64 number)
{
    chooseChannel(number);
}

void ControlState::chooseChannel(qint64 number)
{
    // Number 1 is index 0, and the range test must precede at(). With 20 channels, 0 and 21 switch
    // nothing, yet the overlay is still shown below.
    if (m_channels && number > 0 && number <= m_channels->size())
        m_navigation.switchChannel(m_channels->at(number - 1));
    cancelAndRestartTimer();
}

void ControlState::keyPressed(int key, const QString &text, bool autoRepeat, quint32 scanCode)
{
    Q_UNUSED(autoRepeat) // a repeated press acts like a press
    m_heldKeys.press(key, scanCode);
    handleKeyEvent(text);
}

void ControlState::keyReleased(int key, bool autoRepeat, quint32 scanCode)
{
    // Auto-repeat sends a release before each repeated press while the key
    // stays down; only the press of such a pair counts.
    if (autoRepeat)
        return;
    m_heldKeys.release(key, scanCode);
    // The key table runs again for the keys still down: when M is released while Up stays held,
    // the next channel is chosen once more.
    handleKeyEvent(QString());
}

void ControlState::releaseAllKeys()
{
    // A key whose release went elsewhere would otherwise stay held and keep winning over later
    // keys. No key action runs here.
    m_heldKeys.clear();
}

// The first row whose key is held decides; only when none is held is the
// event tried as a digit.
void ControlState::handleKeyEvent(const QString &text)
{
    const auto held = [this](Qt::Key key) { return m_heldKeys.isHeld(key); };
    if (held(Qt::Key_Down)) {
        cancelAndRestartTimer();
        previousChannel();
    } else if (held(Qt::Key_Up)) {
        cancelAndRestartTimer();
        nextChannel();
    } else if (held(Qt::Key_Plus)) {
        m_volume.stepBy(VolumeRules::step);
    } else if (held(Qt::Key_Minus)) {
        m_volume.stepBy(-VolumeRules::step);
    } else if (held(Qt::Key_M)) {
        toggleMuteByKey();
    } else if (held(Qt::Key_Escape)) {
        cancelAndRestartTimer();
        m_fullScreen->leave();
    } else if (held(Qt::Key_F1)) {
        emit keyHelpRequested();
    } else if (held(Qt::Key_E)) {
        emit settingsRequested();
    } else if (held(Qt::Key_Control) && held(Qt::Key_F)) {
        // Has to stand above the row for F alone, which would otherwise toggle full screen while
        // Ctrl is held too.
        emit guideSearchRequested();
    } else if (held(Qt::Key_G)) {
        emit guideRequested();
    } else if (held(Qt::Key_Backspace)) {
        switchBack();
    } else if (held(Qt::Key_F)) {
        toggleFullscreen();
    } else if (held(Qt::Key_S)) {
        cancelAndRestartTimer(); // the info bar shows the star
        toggleFavourite();
    } else if (const qint64 digit = NumberEntry::getInputNumber(text); digit >= 0) {
        // The channel count goes along with the digit, 0 without a list; the finished number comes
        // back through onNumberEntryFinished().
        m_numberEntry.addDigit(digit, m_channels ? m_channels->size() : 0);
    }
}

// The key restores the stored unmuted volume; the volume button restores
// the one its own state remembers.
void ControlState::toggleMuteByKey()
{
    // The level itself decides, not a separate muted flag: once Minus has brought it down to 0.0,
    // the key restores the stored unmuted volume instead of muting.
    if (m_volume.volume() > 0.0)
        m_volume.mute();
    else
        m_volume.restore(m_volume.storedUnmutedVolume());
}
