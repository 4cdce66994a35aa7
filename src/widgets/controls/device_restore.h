#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "media/media_player.h"
#include "store/preference_store.h"

// Restores the stored audio output device once, a delay after the overlay's
// first drawing. The volume is not touched. It is made as a part of the
// overlay's state, which hands on the player and the store (where the
// chosen device is kept) before the first drawing; without either nothing
// is restored.
class DeviceRestore : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultDelay = 1000;

    explicit DeviceRestore(QObject *parent = nullptr);

    void setPlayer(MediaPlayer *player) { m_player = player; }
    void setStore(PreferenceStore *store) { m_store = store; }
    void setDelay(int ms) { m_delay = ms; }

    // The first drawing: schedules loadDevice when a device is stored and the
    // engine lists at least one. Later calls do nothing.
    void firstBuild();
    void loadDevice();

private:
    QPointer<MediaPlayer> m_player;
    QPointer<PreferenceStore> m_store;
    QTimer m_timer;
    int m_delay = defaultDelay;
    bool m_firstBuild = true;
};
