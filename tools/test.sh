#!/bin/sh
# Installs what is missing, builds everything and runs every suite: the
# Linux library, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer, a
# bounded libFuzzer run, and the 32-bit and 64-bit Windows DLLs under Wine.
#
#   tools/test.sh            everything
#   FUZZ_SECONDS=10 tools/test.sh
set -eu
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${FUZZ_SECONDS:-60}

tools/deps.sh cmake g++ make binutils pkg-config valgrind clang libclang-rt-14-dev \
    libgtest-dev googletest libbenchmark-dev libcli11-dev libxml2-utils \
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386

suite() {
    echo "== $1: build and suite" >&2
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" --parallel "$jobs"
    ctest --preset "$1" --parallel "$jobs"
}

suite linux
suite sanitize
suite thread

echo "== fuzz: ${fuzz_seconds} s from the seed corpus" >&2
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --parallel "$jobs"
rm -rf build/fuzz/run && mkdir -p build/fuzz/run && cp tests/fuzz/corpus/* build/fuzz/run/
build/fuzz/tests/fuzz/qtv_fuzz -max_total_time="$fuzz_seconds" -max_len=8200 -timeout=30 \
    -artifact_prefix=build/fuzz/ -print_final_stats=1 build/fuzz/run 2>build/fuzz/fuzz.log ||
    { tail -n 40 build/fuzz/fuzz.log >&2; echo "fuzz: failed; the input is in build/fuzz/" >&2; exit 1; }
grep -E "^(Done|stat::number_of_executed_units)" build/fuzz/fuzz.log >&2 || true

suite win32
suite win64
echo "== all suites passed" >&2
