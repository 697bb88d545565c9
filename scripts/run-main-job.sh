#!/usr/bin/env bash
# Builds the driver object and zqhost, then runs the main job on a simulated module.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target zqhost
./build/host/zqhost
