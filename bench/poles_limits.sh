#!/usr/bin/env bash
# Timed editor requests over the object editor's count limits, on 127.0.0.1: the web app
# converts the circle sample, then reshape bodies of more objects than one operation takes
# (many small objects; about 15, 30 and 60 MB of large ones) and save bodies of many deleted
# ids are posted to it, each three times, and the best wall time and the reply's message are
# printed, with the web app's peak memory at the end.
#
#   bench/poles_limits.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
export XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME"
"$build/nimbalvector" web --no-browser >web.out 2>web.err &
pid=$!
for _ in $(seq 200); do [ -s web.out ] && break; sleep 0.1; done
url=$(head -n1 web.out)
tok=${url##*k=}
base=$(sed -E 's|^(http://127\.0\.0\.1:[0-9]+)/.*|\1|' <<<"$url")
job=$(curl -s --data-binary @"$root/samples/circle_icon.png" \
  "$base/api/upload?name=circle_icon.png&preset=icon&k=$tok" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
for _ in $(seq 600); do
  curl -s "$base/api/jobs?k=$tok" | grep -q '"status": "done"' && break
  sleep 0.1
done

python3 - <<'PY'
# op_keys_N: N objects of a few bytes each; op_MB_N: 20 000 objects of path data, N MB in all;
# save_ids_N: N deleted ids (and no edits).
import json
cell = "M0 0L10 0L10 10L0 10Z "
for n in (10000, 80000, 320000):
    b = {"op": "smooth", "w": 100, "h": 100,
         "paths": {"o%d" % i: "M0 0L1 1Z" for i in range(n)}}
    open("op_keys_%d.json" % n, "w").write(json.dumps(b, separators=(",", ":")))
for mb in (15, 30, 60):
    d = cell * (mb * 1000000 // 20000 // len(cell))
    b = {"op": "smooth", "w": 100, "h": 100, "paths": {"o%d" % i: d for i in range(20000)}}
    open("op_MB_%d.json" % mb, "w").write(json.dumps(b, separators=(",", ":")))
for n in (200000, 1000000, 4000000):
    b = {"deleted": ["o%d" % (i % 100) for i in range(n)], "replace": True, "edits": {}}
    open("save_ids_%d.json" % n, "w").write(json.dumps(b, separators=(",", ":")))
PY

printf '%-20s %10s %9s  %s\n' body bytes best_s reply
for f in op_keys_10000 op_keys_80000 op_keys_320000 op_MB_15 op_MB_30 op_MB_60 \
         save_ids_200000 save_ids_1000000 save_ids_4000000; do
  route=op
  case $f in save_*) route=save ;; esac
  best=
  for _ in 1 2 3; do
    t=$(curl -s -H "Expect:" -o reply.json -w '%{time_total}' -X POST --data-binary @"$f.json" \
      "$base/api/poles/$job/$route?k=$tok")
    best=$(python3 -c "print(min(float('$t'), float('${best:-1e9}')))")
  done
  msg=$(python3 -c 'import json; j=json.load(open("reply.json")); print(j.get("message", "ok=%s" % j.get("ok"))[:60])')
  printf '%-20s %10d %9.3f  %s\n' "$f" "$(stat -c %s "$f.json")" "$best" "$msg"
done
echo "web app peak memory: $(grep VmHWM /proc/$pid/status | awk '{print $2, $3}')"
