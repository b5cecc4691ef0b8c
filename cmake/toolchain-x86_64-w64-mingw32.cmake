# 64-bit x86 Windows.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QTV_MINGW_TRIPLE x86_64-w64-mingw32)
set(QTV_WINE wine64 wine)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
