list(APPEND MEDIA_SOURCES
    media/media_player.h
    media/video_frame_source.h media/video_frame_source.cpp
    media/vlc_media_player.h media/vlc_media_player.cpp
    media/video_texture_item.h media/video_texture_item.cpp
)
