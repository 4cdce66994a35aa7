/*
 * Turns button presses, slider moves and pointer crossings into calls on the volume rules and into
 * signals for the view. The volume shown is read through the rules from the player, while the
 * volume to restore is held here: muting overwrites it, and so does the arrival of a store.
 */
#include "widgets/controls/volume_control_state.h"

#include "media/media_player.h"
#include "platform/log.h"
#include "store/preference_store.h"
#include "store/user_settings.h"

VolumeControlState::VolumeControlState(QObject *parent)
    : QObject(parent)
    , m_unmutedVolume(UserSettings::defaultVolume)
{
    // The volume and icon properties notify through `changed`, so without this relay they would go
    // stale when the player's volume moves.
    connect(&m_rules, &VolumeRules::volumeChanged, this, &VolumeControlState::changed);
}

void VolumeControlState::setPlayer(MediaPlayer *player)
{
    if (player == m_player)
        return;
    m_player = player;
    m_rules.setPlayer(player);
    emit playerChanged();
}

void VolumeControlState::setPreferences(PreferenceStore *preferences)
{
    if (preferences == m_preferences)
        return;
    if (m_preferences) {
        Log::record(QStringLiteral("The volume control keeps the store it was given first"));
        return;
    }
    m_preferences = preferences;
    m_rules.setStore(preferences);
    // Must follow setStore(): until the rules have the store, this reads the default.
    m_unmutedVolume = m_rules.storedUnmutedVolume();
    emit preferencesChanged();
}

VolumeControlState::Icon VolumeControlState::getIcon() const
{
    const double v = volume();
    // Exactly 0.5 still counts as Quiet.
    if (v > 0.5)
        return Icon::Loud;
    if (v > 0.0)
        return Icon::Quiet;
    return Icon::Muted;
}

void VolumeControlState::muteUnmute()
{
    // Without a player this reads 0.0, so the press goes to restore(), which then does nothing.
    const double current = volume();
    if (current > 0.0) {
        m_unmutedVolume = current;
        m_rules.mute();
    } else {
        m_rules.restore(m_unmutedVolume);
    }
}

void VolumeControlState::sliderMoved(double value)
{
    m_rules.setVolume(value);
}

void VolumeControlState::pointerEntered(Region region)
{
    // Button is bit 1 and Panel bit 2; with the pointer on both the value is 3, and leaving the
    // button leaves 2, so the slider stays.
    m_hovered |= 1 << int(region);
    emit changed();
    emit pinEvent(true);
}

// Moving from the button onto the panel may reach us as the panel's enter
// before the button's leave; the overlay still hears "left, then on again".
void VolumeControlState::pointerLeft(Region region)
{
    m_hovered &= ~(1 << int(region));
    emit changed();
    emit pinEvent(false);
    if (m_hovered != 0)
        emit pinEvent(true);
}
