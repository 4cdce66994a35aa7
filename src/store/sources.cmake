list(APPEND BASE_SOURCES
    store/preference_store.h store/preference_store.cpp
    store/preference_entries.h
    store/preference_file.h store/preference_file.cpp
    store/preference_loader.h store/preference_loader.cpp
    store/preference_writer.h store/preference_writer.cpp
)
