#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "media/media_player.h"

// Restores the stored audio output device once, a delay after the overlay's
// first drawing. The volume is not touched.
class DeviceRestore : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultDelay = 1000;

    explicit DeviceRestore(QObject *parent = nullptr);

    void setPlayer(MediaPlayer *player) { m_player = player; }
    void setDelay(int ms) { m_delay = ms; }

    // The first drawing: schedules loadDevice when a device is stored and the
    // engine lists at least one. Later calls do nothing.
    void firstBuild();
    void loadDevice();

private:
    QPointer<MediaPlayer> m_player;
    QTimer m_timer;
    int m_delay = defaultDelay;
    bool m_firstBuild = true;
};
