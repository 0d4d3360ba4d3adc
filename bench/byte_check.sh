#!/usr/bin/env bash
# Byte-identity check of the converter's output: bench/make_pictures draws its folder of varied
# pictures, every one is converted with each preset to SVG, EPS and JPEG, and the checksums
# (time stamps masked: the EPS creation date, the ICC profile's date in the JPEG) are compared
# with bench/pictures.sums. A speed change must leave them all as they are.
#
#   bench/byte_check.sh [build-dir]            compare (exit 1 on any difference)
#   bench/byte_check.sh [build-dir] --write    write bench/pictures.sums afresh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
mode=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/make_pictures" "$work/pics" >/dev/null
for preset in icon illustration illustration-medium illustration-simple auto; do
  "$build/nimbalvector" convert "$work/pics" -o "$work/out/$preset" --preset "$preset" --eps --jpg \
    >"$work/$preset.log" 2>&1 || echo "exit $? for $preset"
done
python3 - "$work/out" >"$work/sums" <<'PY'
import hashlib, os, re, sys
root = sys.argv[1]
for d, _, fs in sorted(os.walk(root)):
    for f in sorted(fs):
        if not f.endswith((".svg", ".eps", ".jpg")):
            continue
        p = os.path.join(d, f)
        b = bytearray(open(p, "rb").read())
        if f.endswith(".eps"):
            b = bytearray(re.sub(rb"%%CreationDate: [^\n]*\n", b"", bytes(b)))
        if f.endswith(".jpg"):
            i = b.find(b"ICC_PROFILE\0")
            if i >= 0:
                s = i + 12 + 2 + 24  # the profile header's date and time
                b[s:s + 12] = b"\0" * 12
        print(hashlib.sha256(b).hexdigest(), os.path.relpath(p, root))
PY
if [ "$mode" = --write ]; then
  cp "$work/sums" "$root/bench/pictures.sums"
  echo "$(wc -l <"$work/sums") checksums written to bench/pictures.sums"
elif diff "$root/bench/pictures.sums" "$work/sums"; then
  echo "$(wc -l <"$work/sums") outputs identical"
else
  echo "outputs differ" >&2
  exit 1
fi
