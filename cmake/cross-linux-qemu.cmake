# A Linux target cross-built with Debian's cross compiler for
# QTV_CROSS_TRIPLE, its programs run under qemu-user (qemu-PROCESSOR-static)
# with the target's libraries from the compiler's sysroot.  Included by the
# toolchain files that set CMAKE_SYSTEM_PROCESSOR and QTV_CROSS_TRIPLE.
set(CMAKE_C_COMPILER ${QTV_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QTV_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${QTV_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QTV_QEMU NAMES qemu-${CMAKE_SYSTEM_PROCESSOR}-static qemu-${CMAKE_SYSTEM_PROCESSOR})
if(QTV_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QTV_QEMU} -L /usr/${QTV_CROSS_TRIPLE})
endif()
