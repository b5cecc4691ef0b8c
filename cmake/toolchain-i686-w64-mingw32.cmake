# 32-bit x86 Windows, the shipped form.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QTV_MINGW_TRIPLE i686-w64-mingw32)
set(QTV_WINE wine)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
