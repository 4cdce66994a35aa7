list(APPEND BASE_SOURCES widgets/settings/channel_order.h widgets/settings/channel_order.cpp)
