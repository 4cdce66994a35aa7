list(APPEND UI_SOURCES widgets/video/video_state.h widgets/video/video_state.cpp)
list(APPEND UI_QML widgets/video/CVideo.qml)
