#!/usr/bin/env bash
# Counts the instructions of each benchmarked path under callgrind and prints one line per path:
# instructions per operation in all, then for the driver, the stand-in, the simulated module, the
# C library, the benchmark harness and the rest. Only the measured calls count (a fixed number of
# runs, see bench/countedRuns.h), so the figures do not depend on the machine's load.
# BUILD_DIR selects the build (default build, RelWithDebInfo); arguments name the paths to count
# (default all of them).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh valgrind
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_SANITIZE= >/dev/null

# path: program, benchmark filter, runs
declare -A program=(
  [guardedMethod]=deviceMethodBench [nullIoctl]=deviceMethodBench [fifoPair]=fifoBench
  [scatterGather]=sglBench [download]=bringUpBench [routeSearch]=routingBench
  [byIdentifier]=regmapBench)
declare -A filter=(
  [guardedMethod]=BM_GuardedMethodOverNullIoctlRatio [nullIoctl]=BM_GuardedMethodOverNullIoctlRatio
  [fifoPair]=BM_FifoPairWithDataThere [scatterGather]='BuildRingOfScatteredBuffer/67108864'
  [download]=BM_ModuleBringUpAgainstItsFloor [routeSearch]=BM_ExampleRoutes/
  [byIdentifier]='BM_GeneratedSetGetFieldById$')
# The FIFO's 4 MiB buffer holds 1024 pairs of 4 KiB; one download is 1.2 million words.
declare -A runs=(
  [guardedMethod]=2000 [nullIoctl]=2000 [fifoPair]=1000 [scatterGather]=4 [download]=1
  [routeSearch]=20 [byIdentifier]=10000)
order=(guardedMethod nullIoctl fifoPair scatterGather download routeSearch byIdentifier)
paths=("$@")
[ ${#paths[@]} -gt 0 ] || paths=("${order[@]}")

targets=()
for path in "${paths[@]}"; do
  [ -n "${program[$path]:-}" ] || { echo "no such path: $path (paths: ${order[*]})" >&2; exit 2; }
  targets+=("${program[$path]}")
done
# shellcheck disable=SC2046
cmake --build "$build_dir" -j "${ZQ_JOBS:-6}" --target $(printf '%s\n' "${targets[@]}" | sort -u)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each path in its own callgrind run, a few at a time.
for path in "${paths[@]}"; do
  (
    # Bound at load, so the loader's lazy binding of a first call does not count.
    LD_BIND_NOW=1 ZQ_COUNT_PATH=$path ZQ_COUNT_RUNS=${runs[$path]} valgrind --tool=callgrind \
      --collect-atstart=no --toggle-collect='*countedRunsOf*' \
      --callgrind-out-file="$work/$path.out" "$build_dir/bench/${program[$path]}" \
      --benchmark_filter="${filter[$path]}" >"$work/$path.log" 2>&1 || true
  ) &
  while [ "$(jobs -rp | wc -l)" -ge "${ZQ_JOBS:-6}" ]; do sleep 0.2; done
done
wait

status=0
python3 scripts/split-instructions.py --header
for path in "${paths[@]}"; do
  operations=$(sed -n "s/^zqcount $path operations \([0-9]*\)$/\1/p" "$work/$path.log")
  if [ -z "$operations" ] || [ ! -s "$work/$path.out" ]; then
    echo "$path: not counted" >&2
    cat "$work/$path.log" >&2
    status=1
    continue
  fi
  python3 scripts/split-instructions.py "$path" "$operations" "$work/$path.out" . "$build_dir"
done
exit $status
