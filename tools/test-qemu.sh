#!/bin/sh
# The generic kernels cross-built for 64-bit RISC-V and for IBM Z (s390x,
# big-endian) and their suites run under qemu-user: the generic op set on
# other processors than the build machine's, a stream's state saved and
# restored on a big-endian machine.  Installs what is missing, as
# tools/test.sh does (which runs the same kernels natively as the
# linux-generic preset).
#
#   tools/test-qemu.sh
set -eu
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
tools/deps.sh cmake g++ make binutils pkg-config libgtest-dev googletest libcli11-dev \
    g++-riscv64-linux-gnu g++-s390x-linux-gnu qemu-user-static

for preset in linux-riscv64 linux-s390x; do
    echo "== $preset: build and suite" >&2
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --parallel "$jobs"
    ctest --preset "$preset" --parallel "$jobs"
done
echo "== qemu suites passed" >&2
