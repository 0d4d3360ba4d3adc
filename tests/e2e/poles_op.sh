#!/usr/bin/env bash
# poles_op: the object editor's reshape requests over HTTP on 127.0.0.1, with folders of its
# own: fit-a-shape on the circle of a converted sample, sizes and coordinates that are no finite
# numbers refused without harm to the next request, a body over the object limit refused with
# the limit's text before its end is read, an editor worker killed with SIGKILL in
# the middle of a pooled request failing that request only, and a result holding numbers beyond
# the double range refused by every route that reads it.
source "$(dirname "$0")/lib/common.bash"
here=$(cd "$(dirname "$0")/../.." && pwd)
private_home

start_web

# ---- a converted sample opened in the editor
curl -s --data-binary @"$here/samples/circle_icon.png" \
  "$base/api/upload?name=circle_icon.png&preset=icon&k=$tok" >up.json
job=$(json 'j["id"]' <up.json)
wait_job
check "the sample is converted" test "$(row '["status"]')" = done
curl -s "$base/api/poles/$job?k=$tok" >session.json
check "the editor session opens" test "$(json 'j["ok"]' <session.json)" = True

# The objects' path data, as the page takes it from the session's preview: {id: d}.
python3 - <<'PY'
import json, re
s = json.load(open("session.json"))
paths = dict(re.findall(r'<path id="(o\d+)" d="([^"]*)"', s["svg"]))
json.dump({"paths": paths, "w": s["w"], "h": s["h"]}, open("objects.json", "w"))
PY
op() {  # op BODY-JSON: the reply of one reshape request
  curl -s -X POST --data "$1" "$base/api/poles/$job/op?k=$tok"
}
body() {  # body OP [PYTHON-EXPR changing the request `b`]
  python3 - "$1" "${2:-None}" <<'PY'
import json, sys
o = json.load(open("objects.json"))
b = {"op": sys.argv[1], "paths": o["paths"], "w": o["w"], "h": o["h"]}
exec(sys.argv[2])
print(json.dumps(b))
PY
}

# Every object on its own through fit-a-shape: the round one is named a circle.
circle=""
for id in $(json '" ".join(j["paths"])' <objects.json); do
  r=$(op "$(body shape "b['paths'] = {'$id': b['paths']['$id']}")")
  if [ "$(json 'j["notes"]' <<<"$r")" = "['1 lingkaran']" ]; then circle=$id; break; fi
done
check "fit-a-shape names the circle: notes [\"1 lingkaran\"]" test -n "$circle"

prefix="Bentuk ini tidak bisa dirapikan: "
refused() {  # refused REPLY TEXT: ok false with the route's prefix and TEXT
  test "$(json 'j["ok"]' <<<"$1")" = False -a "$(json 'j["message"]' <<<"$1")" = "$prefix$2"
}
prefixed() {  # prefixed REPLY: ok false with the route's prefix
  test "$(json 'j["ok"]' <<<"$1")" = False -a \
    "$(json 'j["message"].startswith("'"$prefix"'")' <<<"$1")" = True
}
for w in '"nan"' '"inf"' '"-Infinity"' '-5'; do
  r=$(op "$(body smooth "b['w'] = $w")")
  check "w $w: refused as no artboard size" refused "$r" "ukuran artboard tidak valid"
done
r=$(op "$(body smooth "b['paths'] = {'o0': 'M 1e999 0 L 5 5 L 0 5 Z'}")")
check "a coordinate of 1e999: refused" refused "$r" "data path berisi angka yang tidak valid"
r=$(op "$(body sym "b['axis'] = {'cx': 1, 'cy': 2}")")
check "sym without deg: refused with the key" refused "$r" "'deg'"
r=$(op "$(body smooth)")
check "the next request is served" test "$(json 'j["ok"]' <<<"$r")" = True

# More objects than one operation takes: refused with the limit's text as soon as the object
# past it is read, even when what follows is no JSON (80 000 objects, the body cut short).
python3 - <<'PY'
body = '{"op": "smooth", "paths": {' + ", ".join('"o%d": "M0 0L1 1Z"' % i for i in range(80000))
open("over.json", "w").write(body + ', "tail": {{{')
PY
r=$(curl -s -H "Expect:" -X POST --data-binary @over.json "$base/api/poles/$job/op?k=$tok")
check "80 000 objects and a broken tail: the object limit's refusal" test \
  "$(json 'j["message"]' <<<"$r")" = "Terlalu banyak objek sekaligus (maksimal 5000). Pilih lebih sedikit."

# ---- a worker killed during a pooled request
# Thirty-six heavy objects, more than the pool has workers, so that the request is surely still
# running, and the worker killed still holds a share of it, when it dies.
python3 - <<'PY'
import json, math
o = json.load(open("objects.json"))
side = max(o["w"], o["h"])
paths = {}
for k in range(36):
    cx, cy, r, n = side * (0.2 + 0.05 * (k % 12)), side * 0.5, side * 0.15, 24000
    pts = [(cx + (r + (3 if i % 2 else -3)) * math.cos(2 * math.pi * i / n),
            cy + (r + (3 if i % 2 else -3)) * math.sin(2 * math.pi * i / n)) for i in range(n)]
    paths["o%d" % k] = "M" + " L".join("%.2f,%.2f" % p for p in pts) + " Z"
json.dump({"op": "smooth", "paths": paths, "w": o["w"], "h": o["h"]}, open("heavy.json", "w"))
small = {"op": "smooth", "w": o["w"], "h": o["h"],
         "paths": {"o%d" % k: v for k, v in enumerate(list(o["paths"].values()) * 12)}}
small["paths"] = dict(list(small["paths"].items())[:12])
json.dump(small, open("twelve.json", "w"))
PY
workers() { pgrep -P "$pid" | sort; }
before=$(workers)
r=$(curl -s -X POST --data @twelve.json "$base/api/poles/$job/op?k=$tok")
check "twelve objects through the editor's pool" test "$(json 'j["ok"]' <<<"$r")" = True
editor=$(comm -13 <(echo "$before") <(workers))
check "the editor's pool has workers of its own" test -n "$editor"
curl -s -X POST --data @heavy.json "$base/api/poles/$job/op?k=$tok" >killed.json &
req=$!
# A worker busy right now: one whose CPU time grew since the last look, a few hundredths of a
# second ago. (One that merely spent time since the request began may have sent back its share
# already, and killing it then fails nothing.)
declare -A last
victim=""
look() {  # records every worker's CPU time; `victim`: one whose time grew since the last look
  local w t f
  for w in $editor; do
    # Read by the shell itself: a process started per look would make the looks far apart.
    read -r -a f 2>/dev/null <"/proc/$w/stat" || continue
    t=$((f[13] + f[14]))
    [ -z "$victim" ] && [ -n "${last[$w]:-}" ] && [ "${t:-0}" -gt "${last[$w]}" ] && victim=$w
    last[$w]=${t:-0}
  done
}
look
for _ in $(seq 600); do sleep 0.02; look; [ -n "$victim" ] && break; done
check "a worker takes the request" test -n "$victim"
kill -9 "$victim"
wait "$req"
check "the request whose worker died: ok false with the route's prefix" prefixed "$(cat killed.json)"
r=$(curl -s -X POST --data @twelve.json "$base/api/poles/$job/op?k=$tok")
check "the next pooled request succeeds" test "$(json 'j["ok"]' <<<"$r")" = True
left=$(workers)

# ---- the result changed behind the app's back to hold a number beyond the double range
dst=$(row '["folder"]')/$(row '["file"]')
huge=1$(printf '0%.0s' $(seq 400))
endless() {  # endless VIEWBOX-WIDTH PATH-DATA: a result file with those numbers
  printf '<svg viewBox="0 0 %s 10"><style>.st0{fill:#C81E1E;}</style><path class="st0" d="%s"/></svg>' \
    "$1" "$2" >"$dst"
}
for kind in coordinate side; do
  if [ $kind = coordinate ]; then endless 10 "M1,1h$huge v4h-4z"; words="data path berisi angka yang tidak valid"
  else endless "$huge" "M1,1h4v4h-4z"; words="ukuran artboard tidak valid"; fi
  r=$(curl -s "$base/api/poles/$job?k=$tok")
  check "an endless $kind: the editor does not open" test "$(json 'j["ok"], j["message"]' <<<"$r")" = "False SVG tidak bisa dibuka untuk Poles: $words"
  r=$(curl -s -X POST --data '{"map": {"#C81E1E": "#000000"}}' "$base/api/recolor/$job?k=$tok")
  check "an endless $kind: recolouring is refused" test "$(json 'j["ok"], j["message"]' <<<"$r")" = "False Warna tidak bisa diganti: $words"
  r=$(curl -s -X POST --data '{"replace": true, "deleted": []}' "$base/api/poles/$job/save?k=$tok")
  check "an endless $kind: saving is refused" test "$(json 'j["ok"], j["message"]' <<<"$r")" = "False $words"
done
check "the file stays as it was" grep -qF "M1,1h4v4h-4z" "$dst"

curl -s -X POST -o /dev/null "$base/api/quit?k=$tok"
wait "$pid"
check "the program ends with 0" test $? -eq 0
alive() { for w in $left; do kill -0 "$w" 2>/dev/null && echo "$w"; done; }
for _ in $(seq 100); do [ -z "$(alive)" ] && break; sleep 0.05; done
check "no worker outlives the program" test -z "$(alive)"
finish
