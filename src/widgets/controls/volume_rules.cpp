/*
 * Applies volume changes to the player and records them through a UserSettings built around the
 * store at each access. No copy of the volume is kept, so a change made elsewhere in the player is
 * read correctly too. The player's state signal is passed on as volumeChanged, and the setters
 * also emit it themselves.
 */
#include "widgets/controls/volume_rules.h"

#include "media/media_player.h"
#include "store/preference_store.h"
#include "store/user_settings.h"

#include <algorithm>

void VolumeRules::setPlayer(MediaPlayer *player)
{
    // The old player is let go before the pointer is overwritten; otherwise its state changes
    // would still be announced here.
    if (m_player)
        m_player->disconnect(this);
    m_player = player;
    if (m_player)
        connect(m_player, &MediaPlayer::generalStateChanged, this, &VolumeRules::volumeChanged);
    emit volumeChanged();
}

void VolumeRules::setStore(PreferenceStore *store)
{
    m_store = store;
}

double VolumeRules::volume() const
{
    return m_player ? m_player->volume() : 0.0;
}

double VolumeRules::storedLastVolume() const
{
    return m_store ? UserSettings(*m_store).lastVolume() : UserSettings::defaultVolume;
}

double VolumeRules::storedUnmutedVolume() const
{
    return m_store ? UserSettings(*m_store).unmutedVolume() : UserSettings::defaultVolume;
}

void VolumeRules::storeLastVolume(double volume)
{
    if (m_store)
        UserSettings(*m_store).setLastVolume(volume);
}

void VolumeRules::stepBy(double delta)
{
    if (!m_player)
        return;
    double volume = m_player->volume() + delta;
    // From 0.98 a step of 0.05 gives 1.03 and is cut to 1.0, but from 1.2 a step of -0.05 gives
    // 1.15 and stays.
    if (delta > 0 && volume > 1.0)
        volume = 1.0;
    if (delta < 0 && volume < 0.0)
        volume = 0.0;
    m_player->setVolume(volume);
    storeLastVolume(volume);
    emit volumeChanged();
}

void VolumeRules::mute()
{
    if (!m_player)
        return;
    // Read before the player is set to 0.0, or silence would be stored as the volume to restore.
    if (m_store)
        UserSettings(*m_store).setUnmutedVolume(m_player->volume());
    storeLastVolume(0.0);
    m_player->setVolume(0.0);
    emit volumeChanged();
}

void VolumeRules::restore(double volume)
{
    if (!m_player)
        return;
    m_player->setVolume(volume);
    storeLastVolume(volume);
    emit volumeChanged();
}

void VolumeRules::setVolume(double volume)
{
    if (!m_player)
        return;
    // Unlike restore(), which passes its value on as it is, this limits both ends: 1.3 becomes
    // 1.0.
    volume = std::clamp(volume, 0.0, 1.0);
    storeLastVolume(volume);
    m_player->setVolume(volume);
    emit volumeChanged();
}
