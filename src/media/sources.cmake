list(APPEND MEDIA_SOURCES media/media_player.h)
