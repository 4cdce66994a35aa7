#include "media/media_player.h"

#include "picture/video_frame_source.h"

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

// The meta-object in this file, not in the library's shared moc file:
// code that drives the interface (the playback policy, its tests) then
// links neither the engine nor the picture item.
#include "moc_media_player.cpp"
