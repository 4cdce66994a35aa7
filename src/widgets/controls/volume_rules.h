#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class MediaPlayer;

// The volume rules that the volume keys, the mute key and the volume button
// share: steps with their one limit, muting and restoring, and what each of
// them stores under "last_volume" and "unmuted_volume". The current volume
// is always the player's.
class VolumeRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of ControlState and VolumeControlState")
    Q_PROPERTY(double volume READ volume NOTIFY volumeChanged)
public:
    static constexpr double step = 0.05;
    static constexpr double defaultVolume = 0.5;

    using QObject::QObject;

    void setPlayer(MediaPlayer *player);
    double volume() const;

    // The stored volumes as the engine may take them, 0.5 when absent.
    static double storedLastVolume();
    static double storedUnmutedVolume();

    // Adds `delta`, applying only the limit in its direction, and stores it.
    void stepBy(double delta);
    // Stores the current volume as the one to restore, then mutes.
    void mute();
    // Sets `volume` and stores it as the last volume.
    void restore(double volume);
    // The slider: sets and stores `volume`; the value to restore stays.
    void setVolume(double volume);

signals:
    void volumeChanged();

private:
    QPointer<MediaPlayer> m_player;
};
