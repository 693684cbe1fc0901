#!/usr/bin/env bash
# Configures and builds into build/ (or $VC_BUILD_DIR): the targets named as arguments, or,
# without any, everything (the program, the tests and the benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VC_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$BUILD_DIR" -j "$(nproc)" --target "$@"
else
  cmake --build "$BUILD_DIR" -j "$(nproc)"
fi
