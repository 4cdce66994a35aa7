#include "media/media_player.h"

#include "media/video_frame_source.h"

quint64 MediaPlayer::streamProgress() const
{
    const VideoFrameSource *frames = frameSource();
    return frames ? frames->picturesChanged() : 0;
}

quint64 MediaPlayer::picturesDecoded() const
{
    const VideoFrameSource *frames = frameSource();
    return frames ? frames->picturesChanged() : 0;
}
