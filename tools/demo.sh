#!/bin/sh
# Builds the module and the example host, then runs the host on the bundled
# sample history: bar, high, low and the indicator at length 14.
#
#   tools/demo.sh [LENGTH]
set -eu
cd "$(dirname "$0")/.."

tools/deps.sh cmake g++ make >&2
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DQTV_BUILD_TESTS=OFF -DQTV_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/demo --parallel --target minimal_host QTV >/dev/null
build/demo/examples/minimal_host build/demo/libQTV.so data/daily-252.csv "${1:-14}"
