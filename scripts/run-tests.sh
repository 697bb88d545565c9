#!/usr/bin/env bash
# Builds everything and runs every test. BUILD_DIR and ZQ_SANITIZE select a sanitizer build;
# CTEST_ARGS narrows the run (for example "-L concurrency").
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_SANITIZE="${ZQ_SANITIZE:-}" >/dev/null
cmake --build "$build_dir"
cd "$build_dir"
# shellcheck disable=SC2086
ctest --output-on-failure -j "$(nproc)" --timeout 300 ${CTEST_ARGS:-}
