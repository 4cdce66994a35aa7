#pragma once

#include "media/media_player.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The video surface's state: the player whose picture is shown and whether
// there is a picture to show yet. The surface itself never opens media; the
// overlay it hosts does.
class VideoStateBase : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(MediaPlayer *player READ player WRITE setPlayer NOTIFY playerChanged)
    Q_PROPERTY(bool showPicture READ showPicture NOTIFY showPictureChanged)
public:
    using QObject::QObject;

    MediaPlayer *player() const;
    void setPlayer(MediaPlayer *player);

    // True once the picture view has something to draw.
    virtual bool showPicture() const = 0;

signals:
    void playerChanged();
    void showPictureChanged();

protected:
    // Subscribes to (and, for the previous player, drops) what the kind of
    // picture needs from the player.
    virtual void attach(MediaPlayer *previous, MediaPlayer *player) = 0;

private:
    QPointer<MediaPlayer> m_player;
};

// A picture that the media engine renders into a video texture. The picture
// is shown once the texture exists and the engine has reported the picture
// size at least once (even 0 x 0); the size itself does not change how the
// picture is drawn.
class VideoStateTexture : public VideoStateBase {
    Q_OBJECT
    QML_ELEMENT
public:
    // The box the texture is drawn into, whatever the stream's proportions.
    static constexpr double pictureWidth = 1920.0;
    static constexpr double pictureHeight = 1080.0;

    using VideoStateBase::VideoStateBase;

    bool showPicture() const override;
    bool hasDimensions() const { return m_width.has_value() && m_height.has_value(); }

    // Uniform scale that fits the picture box inside an area of the given size.
    Q_INVOKABLE static double fitScale(double areaWidth, double areaHeight);

protected:
    void attach(MediaPlayer *previous, MediaPlayer *player) override;

private:
    void setDimensions(int width, int height);

    std::optional<double> m_width;
    std::optional<double> m_height;
};
