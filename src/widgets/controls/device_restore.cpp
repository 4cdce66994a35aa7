/*
 * Chooses the player's audio output in two stages: the first drawing only arms a single-shot
 * timer, and its expiry looks the stored id up among the devices listed at that moment, falling
 * back to the first one.
 */
#include "widgets/controls/device_restore.h"

#include "media/media_player.h"
#include "store/user_settings.h"

#include <algorithm>

DeviceRestore::DeviceRestore(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &DeviceRestore::loadDevice);
}

void DeviceRestore::firstBuild()
{
    if (!m_firstBuild)
        return;
    const bool deviceStored = m_store && UserSettings(*m_store).device().has_value();
    if (deviceStored && m_player && !m_player->outputDevices().isEmpty())
        m_timer.start(m_delay);
    // Cleared even when no timer was started, so an empty device list at the first drawing is not
    // tried again later.
    m_firstBuild = false;
}

void DeviceRestore::loadDevice()
{
    if (!m_player || !m_store)
        return;
    QList<OutputDevice> devices = m_player->outputDevices();
    const std::optional<QString> stored = UserSettings(*m_store).device();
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
