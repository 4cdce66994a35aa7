list(APPEND UI_SOURCES shell/vistaro_state.h shell/vistaro_state.cpp shell/wake_lock.h shell/wake_lock.cpp
    shell/quit_on_signal.h shell/quit_on_signal.cpp)
list(APPEND UI_QML shell/Vistaro.qml shell/HomeScreen.qml shell/NoChannelsView.qml)
# The wake lock on macOS uses the power management assertions of IOKit.
if(APPLE)
    link_libraries("-framework IOKit" "-framework CoreFoundation")
endif()
