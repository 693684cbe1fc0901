#!/usr/bin/env bash
# The fuzz targets of tests/fuzz, built with clang into build-fuzz/ (or $VC_FUZZ_BUILD_DIR).
#   scripts/fuzz.sh                    runs every target once over its corpus (a few seconds)
#   scripts/fuzz.sh TARGET [SECONDS]   fuzzes one target (default 60 seconds) from its corpus;
#                                      new inputs go to <build>/fuzz/corpus-TARGET/, an input
#                                      that fails to <build>/fuzz/TARGET-crash-...
# TARGET is a name of tests/fuzz/corpus/ (decode_file, settings_file, ...); further arguments
# go to libFuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${VC_FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${VC_JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVC_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
if [ $# -eq 0 ]; then
  cmake --build "$BUILD_DIR" -j "$JOBS" --target fuzz_targets
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 600
  exit 0
fi
TARGET=$1
TIME=${2:-60}
shift $(( $# < 2 ? $# : 2 ))
if [ ! -d "tests/fuzz/corpus/$TARGET" ]; then
  echo "no fuzz target $TARGET; there are: $(ls tests/fuzz/corpus | tr '\n' ' ')" >&2
  exit 2
fi
cmake --build "$BUILD_DIR" -j "$JOBS" --target "fuzz_$TARGET"
WORK="$BUILD_DIR/fuzz/corpus-$TARGET"
mkdir -p "$WORK"
exec "$BUILD_DIR/fuzz/fuzz_$TARGET" -max_total_time="$TIME" -artifact_prefix="$BUILD_DIR/fuzz/$TARGET-" \
  "$@" "$WORK" "tests/fuzz/corpus/$TARGET"
