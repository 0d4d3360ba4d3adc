#!/usr/bin/env bash
# Whole-command benchmark of `convert`: the same pictures with 1, 2, 4 and 8 worker processes,
# reporting pictures per second and the peak memory of the largest process (parent or worker).
#
#   bench/batch_bench.sh [PICTURE_FOLDER]    (NIMBAL_BIN: the binary, default build/nimbalvector)
#
# Without a folder it makes 8 flat pictures of 1500 x 1500 pixels; give it a folder of real icons
# (bench/make_pictures draws one) to measure tracing throughput.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${NIMBAL_BIN:-$root/build/nimbalvector}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/tests/e2e/lib/common.bash"
if [ $# -ge 1 ]; then
  pics=$1
else
  pics=$work/pics
  mkdir -p "$pics"
  for i in 1 2 3 4 5 6 7 8; do make_png "$pics/p$i.png" 1500 1500 $((30 * i)) 90 160; done
fi
python3 - "$bin" "$pics" "$work" <<'PY'
import os, resource, subprocess, sys, time
binary, pics, work = sys.argv[1:4]
count = sum(1 for n in os.listdir(pics)
            if os.path.splitext(n)[1].lower() in {".png", ".jpg", ".jpeg", ".webp", ".bmp", ".tif", ".tiff", ".gif"})
print(f"{count} pictures from {pics}")
print(f"{'workers':>8} {'seconds':>9} {'pictures/s':>11} {'peak MB':>8}")
base = None
for workers in (1, 2, 4, 8):
    out = os.path.join(work, f"out{workers}")
    # Each run in a fresh child so that its peak memory is its own.
    code = ("import resource,subprocess,sys,time;t=time.perf_counter();"
            "r=subprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL);"
            "print(time.perf_counter()-t,resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss,r.returncode)")
    res = subprocess.run([sys.executable, "-c", code, binary, "convert", pics, "-o", out,
                          "--overwrite", "-w", str(workers)], capture_output=True, text=True, check=True)
    secs, peak_kb, rc = res.stdout.split()
    secs = float(secs)
    base = base or secs
    print(f"{workers:>8} {secs:>9.3f} {count / secs:>11.2f} {int(peak_kb) / 1024:>8.1f}"
          f"   x{base / secs:.2f}{'' if rc == '0' else '  (exit ' + rc + ')'}")
PY
