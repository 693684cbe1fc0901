#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and starts the explorer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
BUILD_DIR=${VC_BUILD_DIR:-build}
exec "$BUILD_DIR/Veltrocase" "$@"
