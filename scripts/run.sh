#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the program alone (its language files and other
# files beside it come with the configuration) and starts the explorer. The tests are built by
# scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh Veltrocase
BUILD_DIR=${VC_BUILD_DIR:-build}
exec "$BUILD_DIR/Veltrocase" "$@"
