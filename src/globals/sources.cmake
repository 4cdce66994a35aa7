list(APPEND BASE_SOURCES globals/app.h globals/app.cpp)
