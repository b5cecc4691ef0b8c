#!/bin/sh
# Builds the module and the qtv tool, runs it on the bundled sample history
# (length 14, or the given length), writes the CSV and the chart into
# build/demo/ and prints the CSV.
#
#   tools/demo.sh [LENGTH]
set -eu
cd "$(dirname "$0")/.."

tools/deps.sh cmake g++ make libcli11-dev >&2
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DQTV_BUILD_TESTS=OFF -DQTV_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/demo --parallel --target qtv QTV >/dev/null
build/demo/qtv --length "${1:-14}" --output build/demo/daily-252-qtv.csv --svg build/demo/daily-252-qtv.svg \
    data/daily-252.csv
cat build/demo/daily-252-qtv.csv
echo "demo: wrote build/demo/daily-252-qtv.csv and build/demo/daily-252-qtv.svg" >&2
