#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class MediaPlayer;
class PreferenceStore;

// The volume rules that the volume keys, the mute key and the volume button
// share: steps with their one limit, muting and restoring, and what each of
// them stores as the last and the unmuted volume. The current volume is
// always the player's.
//
// It is made empty as a part of the overlay's and the volume button's
// states, which hand on the player and the store as they are given them.
// Without a player nothing changes; without a store nothing is stored and
// the stored volumes read as their defaults.
class VolumeRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of ControlState and VolumeControlState")
    Q_PROPERTY(double volume READ volume NOTIFY volumeChanged)
public:
    static constexpr double step = 0.05;
    using QObject::QObject;

    void setPlayer(MediaPlayer *player);
    void setStore(PreferenceStore *store);
    double volume() const;

    // The stored volumes as the engine may take them, 0.5 when absent.
    double storedLastVolume() const;
    double storedUnmutedVolume() const;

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
    void storeLastVolume(double volume);

    QPointer<MediaPlayer> m_player;
    QPointer<PreferenceStore> m_store;
};
