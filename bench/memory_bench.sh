#!/bin/sh
# Peak memory of a whole conversion per traced pixel: draws flat-colour pictures (discs and
# rectangles in a dozen colours, the same drawing at every size) at the given sizes, converts
# each with the "icon" and the "illustration" preset in a process of its own under
# /usr/bin/time -v, and prints per run the seconds, the peak resident memory and the peak
# divided by the pixel count. Sizes are WxH; both sides should reach 3700 px so that neither
# preset enlarges the picture first (the figure is per pixel that is traced).
# Usage: bench/memory_bench.sh [build-dir] [WxH ...]   (default: build 3700x3700 4000x5000 5000x6000)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
[ $# -gt 0 ] && shift
exe=$build/nimbalvector
[ -x "$exe" ] || { echo "no $exe: build nimbalvector first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
[ $# -gt 0 ] || set -- 3700x3700 4000x5000 5000x6000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-12s %-13s %8s %10s %9s\n' size preset seconds peak_MiB bytes/px
for size in "$@"; do
  w=${size%x*}
  h=${size#*x}
  mkdir -p "$work/$size"
  python3 - "$work/$size/pic.png" "$w" "$h" <<'PY'
import random, struct, sys, zlib
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(7)
inks = [bytes((random.randrange(256), random.randrange(256), random.randrange(256))) for _ in range(12)]
# Shapes in units of the picture: (kind, x0, y0, x1, y1, ink); discs by their bounding box.
shapes = []
for _ in range(160):
    cx, cy, r = random.random(), random.random(), 0.01 + 0.08 * random.random()
    shapes.append((random.choice("dr"), cx - r, cy - r, cx + r, cy + r, random.choice(inks)))
rows = []
for y in range(h):
    row = bytearray(inks[0] * w)
    fy = (y + 0.5) / h
    for kind, x0, y0, x1, y1, ink in shapes:
        if not (y0 <= fy < y1):
            continue
        if kind == "r":
            a, b = int(x0 * w), int(x1 * w)
        else:
            cx, cy, rx, ry = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, (y1 - y0) / 2
            dx = rx * (1 - ((fy - cy) / ry) ** 2) ** 0.5 * h / w
            a, b = int((cx - dx) * w), int((cx + dx) * w)
        a, b = max(a, 0), min(b, w)
        if b > a:
            row[3 * a:3 * b] = ink * (b - a)
    rows.append(b"\0" + bytes(row))
def chunk(kind, data):
    c = kind + data
    return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")
open(path, "wb").write(png)
PY
  for preset in icon illustration; do
    out="$work/$size/$preset"
    if /usr/bin/time -v "$exe" convert "$work/$size/pic.png" -o "$out" --preset "$preset" -w 1 \
        >"$out.log" 2>"$out.time"; then
      secs=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$out.time" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
      kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$out.time")
      awk -v s="$size" -v p="$preset" -v t="$secs" -v kb="$kb" -v px="$((w * h))" \
        'BEGIN { printf "%-12s %-13s %8.1f %10.0f %9.1f\n", s, p, t, kb / 1024, kb * 1024 / px }'
    else
      printf '%-12s %-13s FAILED: %s\n' "$size" "$preset" "$(tail -2 "$out.log" | head -1)"
    fi
  done
done
