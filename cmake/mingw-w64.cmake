# Cross-building for 64-bit Windows with MinGW-w64 (its posix thread model,
# which std::thread needs). ZELT_WINDOWS_DEPS is the prefix that
# scripts/windows-deps.sh printed: wxWidgets, libpng and GoogleTest for MinGW.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${ZELT_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(wxWidgets_CONFIG_EXECUTABLE ${ZELT_WINDOWS_DEPS}/bin/wx-config)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZELT_WINDOWS_DEPS)
