#pragma once

#include "widgets/controls/volume_rules.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class MediaPlayer;
class PreferenceStore;

// The volume button with its pop-up slider: whether the slider panel shows,
// the volume the button restores, and the pointer's presence reported to the
// overlay. Made once with the overlay and kept for as long as it exists.
// It is given the player and the store; the volume to restore is read from
// the store when that is given, once.
class VolumeControlState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(MediaPlayer *player READ player WRITE setPlayer NOTIFY playerChanged REQUIRED)
    Q_PROPERTY(PreferenceStore *preferences READ preferences WRITE setPreferences NOTIFY preferencesChanged REQUIRED)
    Q_PROPERTY(bool showSlider READ showSlider NOTIFY changed)
    Q_PROPERTY(double volume READ volume NOTIFY changed)
    Q_PROPERTY(Icon icon READ getIcon NOTIFY changed)
    Q_MOC_INCLUDE("media/media_player.h")
    Q_MOC_INCLUDE("store/preference_store.h")
public:
    enum class Icon { Loud, Quiet, Muted };
    Q_ENUM(Icon)
    enum class Region { Button, Panel };
    Q_ENUM(Region)

    explicit VolumeControlState(QObject *parent = nullptr);

    MediaPlayer *player() const { return m_player; }
    void setPlayer(MediaPlayer *player);
    PreferenceStore *preferences() const { return m_preferences; }
    // Given once; a later store is refused with a log line.
    void setPreferences(PreferenceStore *preferences);

    bool showSlider() const { return m_hovered != 0; }
    double volume() const { return m_rules.volume(); }
    double unmutedVolume() const { return m_unmutedVolume; }
    Icon getIcon() const;

    // A press on the button: mutes, remembering the volume, or restores it.
    Q_INVOKABLE void muteUnmute();
    // The slider moved to `value` (dragging, or a click on the track).
    Q_INVOKABLE void sliderMoved(double value);
    Q_INVOKABLE void pointerEntered(Region region);
    Q_INVOKABLE void pointerLeft(Region region);

signals:
    void playerChanged();
    void preferencesChanged();
    void changed();
    // The pointer came onto the control (true) or left it (false).
    void pinEvent(bool pinned);

private:
    QPointer<MediaPlayer> m_player;
    QPointer<PreferenceStore> m_preferences;
    VolumeRules m_rules;
    double m_unmutedVolume;
    int m_hovered = 0; // bit per Region
};
