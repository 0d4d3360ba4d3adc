#!/bin/sh
# Converts every sample picture with the "icon" and "illustration" presets, then a photo-like
# picture and a 1 x 200000 strip that bench/make_pictures draws, and its single icons (--icons:
# 1024 px generator-like icons, 512 px clean icons, 1024 px line art; with "icon", the command
# line's default), each trace in a process of its own, twice: with one thread pinned to one
# processor (taskset, when present) and with every processor. Prints per picture and preset the
# wall and CPU seconds of both runs, the peak resident memory (peak_MB, of the run with every
# processor) and the stage timings of the one-thread run (quantize, cleanup, trace; upscale factor).
# With --fields, then the busy pictures: the smooth colour fields and noise of make_pictures
# --fields, and photographs scaled from a folder of them (by default python3-skimage's, when it
# is installed; $NIMBAL_PHOTOS names another).
# Usage: bench/trace_bench.sh [build-dir] [--fields]   (default: build)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
exe=$build/bench/trace_bench
[ -x "$exe" ] || { echo "no $exe: build the benchmarks first" >&2; exit 1; }
pin=
command -v taskset >/dev/null 2>&1 && pin="taskset -c $(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# counter NAME LINE: the value of NAME=... in a benchmark line, as a plain number (the benchmark
# library writes large and small values with an SI suffix: 1.1356k, 250m)
counter() {
  echo "$2" | tr ' ' '\n' | sed -n "s/^$1=//p" | head -n 1 | awk '{
    v = $0; f = 1; s = substr(v, length(v), 1)
    if (s == "k") f = 1e3; else if (s == "M") f = 1e6; else if (s == "G") f = 1e9
    else if (s == "m") f = 1e-3; else if (s == "u") f = 1e-6; else if (s == "n") f = 1e-9
    if (f != 1) v = substr(v, 1, length(v) - 1)
    printf "%.6g\n", v * f }'
}

# run FOLDER PRESETS...: every picture of FOLDER with each preset
run() {
  dir=$1
  shift
  for f in "$dir"/*.png "$dir"/*.jpg; do
    [ -e "$f" ] || continue
    name=$(basename "$f")
    for preset in "$@"; do
      filter="--benchmark_filter=^trace/$name/$preset/"
      one=$(NIMBAL_SAMPLES=$dir NIMBAL_PRESETS=$preset NIMBAL_THREADS=1 $pin "$exe" "$filter" \
        --benchmark_counters_tabular=false 2>/dev/null | grep "^trace/" || true)
      all=$(NIMBAL_SAMPLES=$dir NIMBAL_PRESETS=$preset "$exe" "$filter" \
        --benchmark_counters_tabular=false 2>/dev/null | grep "^trace/" || true)
      if [ -z "$one" ] || [ -z "$all" ]; then
        echo "trace/$name/$preset FAILED"
        continue
      fi
      printf '%-24s %-13s %8.2f %8.2f %8.2f %8.2f %4d %8.0f %8.2f %8.2f %8.2f %3d\n' "$name" "$preset" \
        "$(counter seconds "$one")" "$(counter cpu "$one")" \
        "$(counter seconds "$all")" "$(counter cpu "$all")" "$(counter threads "$all")" \
        "$(counter peak_MiB "$all")" "$(counter quantize "$one")" "$(counter cleanup "$one")" \
        "$(counter trace "$one")" "$(counter upscale "$one")"
    done
  done
}

printf '%-24s %-13s %8s %8s %8s %8s %4s %8s %8s %8s %8s %3s\n' picture preset wall_1 cpu_1 \
  wall_all cpu_all thr peak_MB quantize cleanup trace up
run "$root/samples" icon illustration
"$build/bench/make_pictures" "$work/big" --big >/dev/null
run "$work/big" icon
"$build/bench/make_pictures" "$work/icons" --icons >/dev/null
run "$work/icons" icon
# The busy pictures (smooth colour fields k = 8 to 128 at 1024 and 2048 px, noise at 256 and
# 512 px) only when asked: some of them take minutes on one thread.
if [ "${2:-}" = --fields ]; then
  "$build/bench/make_pictures" "$work/fields" --fields >/dev/null
  run "$work/fields" icon
  photos=${NIMBAL_PHOTOS:-/usr/lib/python3/dist-packages/skimage/data}
  if [ -d "$photos" ] && "$build/bench/make_pictures" "$work/photos" --photos "$photos" >/dev/null; then
    run "$work/photos" icon
  else
    echo "no photographs in $photos (apt-get install python3-skimage, or set NIMBAL_PHOTOS)" >&2
  fi
fi
