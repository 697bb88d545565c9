#!/usr/bin/env bash
# Runs the interleaving explorer over every ordered pair of lifecycle operations at every
# synchronisation point of the first, under AddressSanitizer and UndefinedBehaviorSanitizer by
# default, and prints how many points each pair had. BUILD_DIR and ZQ_SANITIZE choose the build
# (ZQ_SANITIZE=thread runs only the pairs with the fault handler); ZQ_INTERLEAVING_KNOWN=1 also
# runs the pairs of known findings, which are skipped otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
sanitize=${ZQ_SANITIZE-address,undefined}
build_dir=${BUILD_DIR:-build-asan}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_SANITIZE="$sanitize" >/dev/null
cmake --build "$build_dir" --target device_interleaving_tests
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
(cd "$build_dir" && ZQ_INTERLEAVING_STRIDE=1 ctest --output-on-failure -j "$(nproc)" --timeout 1800 \
  -R '^Pairs/InterleavingTest\.' -V) >"$log" 2>&1 || status=$?
grep -E '^[0-9]+: pair ' "$log" | sed 's/^[0-9]*: //' | sort || true
grep -E 'known finding|Failure|FAILED|deadlock|ERROR: |runtime error' "$log" | sed 's/^[0-9]*: //' | sort -u || true
grep -E 'tests passed|tests failed' "$log" || true
exit "$status"
