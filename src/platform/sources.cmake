list(APPEND BASE_SOURCES platform/log.h platform/log.cpp platform/system_info.h platform/window_service.h)
