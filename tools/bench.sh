#!/bin/sh
# Builds the release benchmarks and runs them; extra arguments go to Google
# Benchmark (for example --quick, or --benchmark_filter=module).
#
#   tools/bench.sh [ARGUMENTS...]
set -eu
cd "$(dirname "$0")/.."

tools/deps.sh cmake g++ make libbenchmark-dev >&2
cmake --preset linux >/dev/null
cmake --build --preset linux --parallel --target qtv_bench qtv >/dev/null
# Repetitions run in random order, so that a burst of other work on a shared
# machine slows a few repetitions of many cases instead of all of one.
exec build/linux/bench/qtv_bench --benchmark_enable_random_interleaving=true "$@"
