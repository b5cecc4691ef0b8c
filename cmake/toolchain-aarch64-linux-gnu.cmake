# 64-bit Arm Linux, cross-built with Debian's g++-aarch64-linux-gnu; the
# tests run under qemu-user with the target's libraries from its sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QTV_AARCH64_TRIPLE aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${QTV_AARCH64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QTV_AARCH64_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${QTV_AARCH64_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QTV_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(QTV_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QTV_QEMU_AARCH64} -L /usr/${QTV_AARCH64_TRIPLE})
endif()
