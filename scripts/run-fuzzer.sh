#!/usr/bin/env bash
# Builds the fuzzer (clang, AddressSanitizer and UndefinedBehaviorSanitizer) and runs it.
#   scripts/run-fuzzer.sh            a smoke run: the seed corpus and a few thousand inputs
#   scripts/run-fuzzer.sh SECONDS    runs for that long on every core (ZQ_FUZZ_JOBS processes when
#                                    set), growing build-fuzz/corpus
# A crash, leak, time-out, allocation past 512 MiB or sanitizer report leaves its input in
# build-fuzz/findings (the fuzzer puts every artefact there, in every mode, unless its command line
# names a place); once it is fixed, the input goes into fuzz/corpus as a regression case.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZQ_FUZZ=ON -DZQ_SANITIZE=address,undefined >/dev/null
cmake --build build-fuzz --target driverFuzzer
if [ $# -eq 0 ]; then
  (cd build-fuzz && ctest --output-on-failure -L fuzz)
  exit 0
fi
mkdir -p build-fuzz/corpus
jobs=${ZQ_FUZZ_JOBS:-$(nproc)}
# Fork mode: a finding is kept in build-fuzz/findings and the run goes on with a fresh process.
./build-fuzz/fuzz/driverFuzzer -max_total_time="$1" -fork="$jobs" -ignore_crashes=1 \
  -ignore_ooms=1 -ignore_timeouts=1 -rss_limit_mb=3072 -malloc_limit_mb=512 -timeout=60 \
  build-fuzz/corpus fuzz/corpus
