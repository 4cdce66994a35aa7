#include "widgets/controls/volume_rules.h"

#include "globals/app.h"
#include "media/media_player.h"
#include "platform/log.h"
#include "store/preference_store.h"

#include <algorithm>
#include <cmath>

namespace {
const QString lastVolumeKey = QStringLiteral("last_volume");
const QString unmutedVolumeKey = QStringLiteral("unmuted_volume");

// A hand-edited or damaged stored value must not blast the speakers. The
// stored value itself is left alone.
double storedVolume(const QString &key)
{
    const std::optional<double> stored = App::preferences().getDouble(key);
    if (!stored)
        return VolumeRules::defaultVolume;
    if (std::isnan(*stored)) {
        Log::record(QStringLiteral("Stored %1 is not a number, using %2").arg(key).arg(VolumeRules::defaultVolume));
        return VolumeRules::defaultVolume;
    }
    const double volume = std::clamp(*stored, 0.0, 1.0);
    if (volume != *stored)
        Log::record(QStringLiteral("Stored %1 %2 is out of range, using %3").arg(key).arg(*stored).arg(volume));
    return volume;
}
} // namespace

void VolumeRules::setPlayer(MediaPlayer *player)
{
    if (m_player)
        m_player->disconnect(this);
    m_player = player;
    if (m_player)
        connect(m_player, &MediaPlayer::generalStateChanged, this, &VolumeRules::volumeChanged);
    emit volumeChanged();
}

double VolumeRules::volume() const
{
    return m_player ? m_player->volume() : 0.0;
}

double VolumeRules::storedLastVolume()
{
    return storedVolume(lastVolumeKey);
}

double VolumeRules::storedUnmutedVolume()
{
    return storedVolume(unmutedVolumeKey);
}

void VolumeRules::stepBy(double delta)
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
    emit volumeChanged();
}

void VolumeRules::mute()
{
    if (!m_player)
        return;
    App::preferences().setDouble(unmutedVolumeKey, m_player->volume());
    App::preferences().setDouble(lastVolumeKey, 0.0);
    m_player->setVolume(0.0);
    emit volumeChanged();
}

void VolumeRules::restore(double volume)
{
    if (!m_player)
        return;
    m_player->setVolume(volume);
    App::preferences().setDouble(lastVolumeKey, volume);
    emit volumeChanged();
}

void VolumeRules::setVolume(double volume)
{
    if (!m_player)
        return;
    volume = std::clamp(volume, 0.0, 1.0);
    App::preferences().setDouble(lastVolumeKey, volume);
    m_player->setVolume(volume);
    emit volumeChanged();
}
