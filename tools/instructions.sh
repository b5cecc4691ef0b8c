#!/bin/sh
# Instructions executed by one call over 200,000 bars of a random walk, at
# lengths 14, 100, 500 and 1,000, for each implementation of a target: on
# x86-64 under callgrind (x86_64-generic: the same CPU with the generic
# kernels, QTV_ARCH=generic), on 64-bit Arm, 64-bit RISC-V and IBM Z
# cross-built and under qemu-user (every block traced: exact and
# repeatable, where timings under an emulator mean nothing).
#
#   tools/instructions.sh [x86_64|x86_64-generic|aarch64|riscv64|s390x] [BARS]
set -eu
cd "$(dirname "$0")/.."

arch=${1:-x86_64}
bars=${2:-200000}
jobs=$(nproc 2>/dev/null || echo 2)
case "$arch" in
    x86_64)
        tools/deps.sh cmake g++ make valgrind >&2
        build=build/instructions-x86_64
        cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQTV_BUILD_TESTS=OFF -DQTV_BUILD_TOOLS=OFF \
            -DQTV_BUILD_EXAMPLES=OFF -DQTV_BUILD_BENCHMARKS=ON >/dev/null
        implementations="module avx2 sse2 portable"
        ;;
    x86_64-generic)
        tools/deps.sh cmake g++ make valgrind >&2
        build=build/instructions-x86_64-generic
        cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQTV_BUILD_TESTS=OFF -DQTV_BUILD_TOOLS=OFF \
            -DQTV_BUILD_EXAMPLES=OFF -DQTV_BUILD_BENCHMARKS=ON -DQTV_ARCH=generic >/dev/null
        implementations="module generic portable"
        ;;
    aarch64|riscv64|s390x)
        triple=$arch-linux-gnu
        tools/deps.sh cmake make "g++-$triple" qemu-user-static >&2
        build=build/instructions-$arch
        cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-$triple.cmake" \
            -DCMAKE_BUILD_TYPE=Release -DQTV_BUILD_TESTS=OFF -DQTV_BUILD_TOOLS=OFF -DQTV_BUILD_EXAMPLES=OFF \
            -DQTV_BUILD_BENCHMARKS=ON >/dev/null
        if [ "$arch" = aarch64 ]; then implementations="module neon portable"; else implementations="module generic portable"; fi
        ;;
    *) echo "instructions: x86_64, x86_64-generic, aarch64, riscv64 or s390x, not '$arch'" >&2; exit 2 ;;
esac
cmake --build "$build" --parallel "$jobs" --target qtv_count_call >/dev/null
program=$build/bench/qtv_count_call

# count IMPLEMENTATION LENGTH: the instructions of the call, callees (cos,
# malloc) included.
count() {
    if [ "$arch" = x86_64 ] || [ "$arch" = x86_64-generic ]; then
        valgrind --tool=callgrind --toggle-collect=measured_call --callgrind-out-file=/dev/null \
            "$program" "$1" "$2" "$bars" 2>&1 | sed -n 's/.*Collected : //p'
    else
        start=$("$triple-nm" "$program" | awk '$3 == "counting_starts" { print $1 }')
        end=$("$triple-nm" "$program" | awk '$3 == "counting_ends" { print $1 }')
        # Each translated block as qemu lists it (in_asm: its guest
        # instructions), then each block as it runs (exec, with nochain so
        # that none is left out): the instructions run are the sizes of the
        # blocks run.
        "qemu-$arch-static" -L "/usr/$triple" -d in_asm,exec,nochain -D /dev/stdout \
            "$program" "$1" "$2" "$bars" 2>/dev/null |
            awk -F'[][/]' -v start="$start" -v end="$end" '
                function bare(pc) { sub(/^0x/, "", pc); sub(/^0+/, "", pc); return pc }
                BEGIN { start = bare(start); end = bare(end) }
                /^IN:/ { block = ""; next }
                /^0x[0-9a-f]+:/ { pc = bare(substr($0, 1, index($0, ":") - 1))
                                  if (block == "") { block = pc; size[block] = 0 }
                                  size[block]++; next }
                /^Trace/ { pc = bare($3)
                           if (pc == start) counting = 1
                           else if (pc == end && counting) { print n; exit }
                           else if (counting) n += size[pc] }'
    fi
}

printf '%s, %s bars, instructions a bar (and against length 100):\n' "$arch" "$bars"
printf '%-10s %16s %16s %16s %16s\n' "" "length 14" "length 100" "length 500" "length 1000"
for implementation in $implementations; do
    printf '%-10s' "$implementation"
    at_100=""
    for length in 14 100 500 1000; do
        n=$(count "$implementation" "$length")
        [ "$length" = 100 ] && at_100=$n
        if [ -n "$at_100" ] && [ "$length" != 100 ] && [ "$length" != 14 ]; then
            printf ' %9.1f (%4.2fx)' "$(echo "$n / $bars" | bc -l)" "$(echo "$n / $at_100" | bc -l)"
        else
            printf ' %16.1f' "$(echo "$n / $bars" | bc -l)"
        fi
    done
    printf '\n'
done
