/*
 * Presents the player's output devices as list rows and marks the one whose id is stored. Only the
 * number of rows is kept, taken when the player is set; names and ids are read from the player
 * again at each request. Choosing a row stores the device, switches the player to it and repaints
 * the rows, and both the player and the store must be set for that.
 */
#include "audio_devices_state.h"

#include "store/user_settings.h"

void AudioDevicesState::setPlayer(MediaPlayer *player)
{
    if (player == m_player)
        return;
    // The player and the row count change together inside the reset, so views do not pair the old
    // count with the new list.
    beginResetModel();
    m_player = player;
    m_rowCount = player ? int(player->outputDevices().size()) : 0;
    endResetModel();
    emit playerChanged();
}

void AudioDevicesState::setPreferences(PreferenceStore *preferences)
{
    if (preferences == m_preferences)
        return;
    m_preferences = preferences;
    // The chosen mark depends on the store, while the number of rows does not, so a repaint is
    // enough.
    repaintRows();
    emit preferencesChanged();
}

int AudioDevicesState::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

std::optional<OutputDevice> AudioDevicesState::deviceAt(int row) const
{
    if (!m_player || row < 0)
        return std::nullopt;
    const QList<OutputDevice> devices = m_player->outputDevices();
    if (row >= devices.size())
        return std::nullopt;
    return devices.at(row);
}

QVariant AudioDevicesState::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // A device that has gone since the page was built leaves a blank row.
    const std::optional<OutputDevice> device = deviceAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return device ? device->name : QString();
    case ChosenRole: {
        if (!device || !m_preferences)
            return false;
        const std::optional<QString> stored = UserSettings(*m_preferences).device();
        // With nothing stored, no row is marked as chosen.
        return stored && *stored == device->id;
    }
    default:
        return {};
    }
}

int AudioDevicesState::chosenRow() const
{
    for (int row = 0; row < m_rowCount; ++row) {
        if (data(index(row), ChosenRole).toBool())
            return row;
    }
    // Reached when there are no rows, no store or no stored device, and also when the stored
    // device is not among the rows.
    return -1;
}

QHash<int, QByteArray> AudioDevicesState::roleNames() const
{
    return {{NameRole, "name"}, {ChosenRole, "chosen"}};
}

void AudioDevicesState::select(int row)
{
    if (!m_player || !m_preferences || row < 0)
        return;
    // One reading of the engine's list: the device stored is the one played on.
    const QList<OutputDevice> devices = m_player->outputDevices();
    // Checked against the list just read, not m_rowCount, as the list may have become shorter.
    if (row >= devices.size())
        return;
    const OutputDevice &chosen = devices.at(row);
    UserSettings settings(*m_preferences);
    settings.setDevice(chosen.id);
    m_player->setOutputDevice(chosen.id, chosen.name);
    // Muting through the volume rules stores 0.0 as the last volume, so with the same store a
    // muted player stays muted after the switch.
    m_player->setVolume(settings.lastVolume());
    // The list may have changed since the page was built: captions as well
    // as the highlight are read afresh.
    repaintRows();
}

void AudioDevicesState::repaintRows()
{
    // Without rows, the last index would be -1 and the announced range invalid.
    if (m_rowCount > 0)
        emit dataChanged(index(0), index(m_rowCount - 1), {Qt::DisplayRole, NameRole, ChosenRole});
}
