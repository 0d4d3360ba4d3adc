#!/bin/sh
# Converts every sample picture with the "icon" and "illustration" presets, each trace in a
# process of its own, and prints per picture the seconds, the peak resident memory (peak_MiB)
# and the stage timings of the trace's stats (quantize, cleanup, trace; upscale factor). The
# traces are pinned to one processor (taskset, when present): the figures are one core's.
# Usage: bench/trace_bench.sh [build-dir]   (default: build)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
exe=$build/bench/trace_bench
[ -x "$exe" ] || { echo "no $exe: build the benchmarks first" >&2; exit 1; }
export NIMBAL_SAMPLES="$root/samples"
pin=
command -v taskset >/dev/null 2>&1 && pin="taskset -c $(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')"
for f in "$NIMBAL_SAMPLES"/*.png "$NIMBAL_SAMPLES"/*.jpg; do
  name=$(basename "$f")
  for preset in icon illustration; do
    # One process per trace, so that peak_MiB is this trace's own.
    $pin "$exe" --benchmark_filter="^trace/$name/$preset/" --benchmark_counters_tabular=false \
      2>/dev/null | grep "^trace/" || echo "trace/$name/$preset FAILED"
  done
done
