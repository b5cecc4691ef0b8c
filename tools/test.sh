#!/bin/sh
# Installs what is missing, builds everything and runs every suite: the
# Linux library, and the 32-bit and 64-bit Windows DLLs under Wine.
#
#   tools/test.sh
set -eu
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)

tools/deps.sh cmake g++ make binutils pkg-config libgtest-dev googletest libbenchmark-dev libcli11-dev libxml2-utils \
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386

for preset in linux win32 win64; do
    echo "== $preset: build and suite" >&2
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --parallel "$jobs"
    ctest --preset "$preset" --parallel "$jobs"
done
