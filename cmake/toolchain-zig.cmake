# Linux with Zig's C and C++ compilers (clang, from PyPI's ziglang) against
# an older glibc than the build machine's: the glibc version is part of the
# target, e.g. x86_64-linux-gnu.2.17 or aarch64-linux-gnu.2.17, and Zig links
# against stubs of that version's symbols, so the result loads on any glibc
# from that one on.  C++ code gets Zig's libc++ and libc++abi, linked
# statically.
#
#   cmake --toolchain cmake/toolchain-zig.cmake -DQTV_ZIG=/path/to/zig \
#         -DQTV_ZIG_TARGET=x86_64-linux-gnu.2.17 ...
#
# (tools/wheels.sh passes both; `python -m ziglang` is the same program.)
set(QTV_ZIG "" CACHE FILEPATH "The zig program")
set(QTV_ZIG_TARGET "" CACHE STRING "Zig's target triple with the glibc version, e.g. x86_64-linux-gnu.2.17")
if(NOT QTV_ZIG OR NOT QTV_ZIG_TARGET)
    message(FATAL_ERROR "toolchain-zig: set QTV_ZIG (the zig program) and QTV_ZIG_TARGET (e.g. x86_64-linux-gnu.2.17)")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QTV_ZIG QTV_ZIG_TARGET)

string(REGEX MATCH "^[^-]+" qtv_zig_arch "${QTV_ZIG_TARGET}")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${qtv_zig_arch})

# The compiler with its mandatory first argument; CMake keeps the rest of a
# list as that argument.
set(CMAKE_C_COMPILER "${QTV_ZIG}" cc)
set(CMAKE_CXX_COMPILER "${QTV_ZIG}" c++)
set(CMAKE_C_COMPILER_TARGET ${QTV_ZIG_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${QTV_ZIG_TARGET})

# Zig's archiver, which knows every target's objects.
foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "\"${QTV_ZIG}\" ar qc <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "\"${QTV_ZIG}\" ar q <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_FINISH "\"${QTV_ZIG}\" ranlib <TARGET>")
endforeach()

