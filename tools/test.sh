#!/bin/sh
# Installs what is missing, builds everything and runs the whole suite.
#
#   tools/test.sh
set -eu
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)

tools/deps.sh

echo "== Linux build and suite" >&2
cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/linux --parallel "$jobs"
ctest --test-dir build/linux --output-on-failure --parallel "$jobs"
