list(APPEND BASE_SOURCES store/preference_store.h store/preference_store.cpp)
