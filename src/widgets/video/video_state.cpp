/*
 * Tracks the player of a video view and tells the view when its picture may appear or vanish.
 * Setting a player moves the signal connections from the old one to the new one; from then on the
 * player's size and texture signals drive showPictureChanged().
 */
#include "widgets/video/video_state.h"

#include "media/media_player.h"

#include <algorithm>

MediaPlayer *VideoStateBase::player() const
{
    return m_player;
}

void VideoStateBase::setPlayer(MediaPlayer *player)
{
    if (player == m_player)
        return;
    MediaPlayer *previous = m_player;
    m_player = player;
    attach(previous, player);
    emit playerChanged();
    emit showPictureChanged();
}

bool VideoStateTexture::showPicture() const
{
    return player() && player()->hasTexture() && hasDimensions();
}

double VideoStateTexture::fitScale(double areaWidth, double areaHeight)
{
    // The smaller ratio fits the whole picture into the area: ratios of 0.5 and 0.75 give 0.5. A
    // negative area gives 0.
    return std::max(0.0, std::min(areaWidth / pictureWidth, areaHeight / pictureHeight));
}

void VideoStateTexture::attach(MediaPlayer *previous, MediaPlayer *player)
{
    // Without this the replaced player would go on changing this view's dimensions.
    if (previous)
        previous->disconnect(this);
    if (!player)
        return;
    connect(player, &MediaPlayer::videoDimensionsChanged, this, &VideoStateTexture::setDimensions);
    connect(player, &MediaPlayer::textureChanged, this, &VideoStateBase::showPictureChanged);
}

void VideoStateTexture::setDimensions(int width, int height)
{
    // Must be read before the sizes change, as the signal is sent only when the answer flips.
    const bool pictureBefore = showPicture();
    m_width = double(width);
    m_height = double(height);
    if (showPicture() != pictureBefore)
        emit showPictureChanged();
}
