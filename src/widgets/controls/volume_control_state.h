#pragma once

#include "widgets/controls/volume_rules.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class MediaPlayer;

// The volume button with its pop-up slider: whether the slider panel shows,
// the volume the button restores, and the pointer's presence reported to the
// overlay. Made once with the overlay and kept for as long as it exists.
class VolumeControlState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(MediaPlayer *player READ player WRITE setPlayer NOTIFY playerChanged)
    Q_PROPERTY(bool showSlider READ showSlider NOTIFY changed)
    Q_PROPERTY(double volume READ volume NOTIFY changed)
    Q_PROPERTY(Icon icon READ getIcon NOTIFY changed)
    Q_MOC_INCLUDE("media/media_player.h")
public:
    enum class Icon { Loud, Quiet, Muted };
    Q_ENUM(Icon)
    enum class Region { Button, Panel };
    Q_ENUM(Region)

    explicit VolumeControlState(QObject *parent = nullptr);

    MediaPlayer *player() const { return m_player; }
    void setPlayer(MediaPlayer *player);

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
    void changed();
    // The pointer came onto the control (true) or left it (false).
    void pinEvent(bool pinned);

private:
    QPointer<MediaPlayer> m_player;
    VolumeRules m_rules;
    double m_unmutedVolume;
    int m_hovered = 0; // bit per Region
};
