# list(APPEND UI_SOURCES ...) and list(APPEND UI_QML ...)
