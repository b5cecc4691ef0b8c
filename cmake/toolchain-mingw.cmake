# Shared part of the MinGW-w64 cross toolchains; the per-target files set
# QTV_MINGW_TRIPLE and QTV_WINE first.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model gives the test programs std::thread; the module
# itself uses no threads and links nothing of the threading library.
set(CMAKE_C_COMPILER ${QTV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QTV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QTV_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${QTV_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${QTV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Cross-built tests run under Wine, from CTest.
find_program(QTV_WINE_PROGRAM NAMES ${QTV_WINE})
if(QTV_WINE_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QTV_WINE_PROGRAM})
endif()
