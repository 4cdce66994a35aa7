list(APPEND UI_SOURCES
    widgets/controls/control_state.h widgets/controls/control_state.cpp
    widgets/controls/item_window_service.h widgets/controls/item_window_service.cpp)
list(APPEND UI_QML widgets/controls/Control.qml)
