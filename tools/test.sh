#!/bin/sh
# Installs what is missing, builds everything and runs every suite: the
# Linux library, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer,
# bounded libFuzzer runs of the module and of the tool's reader, the 64-bit
# Arm library cross-built and run under qemu-user, the generic kernels on
# this machine's CPU, the 32-bit and 64-bit Windows DLLs under Wine, and the
# Python package's distributions with its suite (tools/wheels.sh).  The
# generic kernels' suites for 64-bit RISC-V and IBM Z (s390x, big-endian)
# under qemu-user, a quarter of an hour on two cores, are
# tools/test-qemu.sh's.
#
#   tools/test.sh            everything but tools/test-qemu.sh
#   FUZZ_SECONDS=10 tools/test.sh
set -eu
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${FUZZ_SECONDS:-60}

tools/deps.sh cmake g++ make binutils pkg-config valgrind clang libclang-rt-14-dev \
    libgtest-dev googletest libbenchmark-dev libcli11-dev libxml2-utils \
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386 \
    g++-aarch64-linux-gnu qemu-user-static

suite() {
    echo "== $1: build and suite" >&2
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" --parallel "$jobs"
    ctest --preset "$1" --parallel "$jobs"
}

suite linux
suite sanitize
suite thread

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --parallel "$jobs"
# fuzz NAME CORPUS MAX_LEN: a bounded run from the seed corpus; a failing
# input is left in build/fuzz/ (add it to the corpus once mended).
fuzz() {
    echo "== fuzz: $1, ${fuzz_seconds} s from the seed corpus" >&2
    rm -rf "build/fuzz/run-$1" && mkdir -p "build/fuzz/run-$1" && cp "$2"/* "build/fuzz/run-$1/"
    "build/fuzz/tests/fuzz/$1" -max_total_time="$fuzz_seconds" -max_len="$3" -timeout=30 \
        -artifact_prefix=build/fuzz/ -print_final_stats=1 "build/fuzz/run-$1" 2>"build/fuzz/$1.log" ||
        { tail -n 40 "build/fuzz/$1.log" >&2; echo "fuzz: $1 failed; the input is in build/fuzz/" >&2; exit 1; }
    grep -E "^(Done|stat::number_of_executed_units)" "build/fuzz/$1.log" >&2 || true
}
fuzz qtv_fuzz tests/fuzz/corpus 8200
fuzz qtv_fuzz_reader tests/fuzz/reader_corpus 4096

suite linux-aarch64
suite linux-generic
suite win32
suite win64

# The Python package: its wheels (manylinux, for x86-64 and aarch64) and
# source distribution built, checked, installed into virtual environments
# of their own and tested, the x86-64 wheel with the whole Python suite
# against the module of the linux suite, the aarch64 one under qemu-user.
echo "== python: wheels and source distribution (tools/wheels.sh)" >&2
tools/wheels.sh
echo "== all suites passed" >&2
