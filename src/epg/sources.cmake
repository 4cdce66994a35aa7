list(APPEND BASE_SOURCES epg/epg_provider.h epg/epg_provider.cpp)
