#!/usr/bin/env bash
# The object editor's reshape requests timed through the whole route: the web app started with
# --no-browser and folders of its own, emoji-like stickers (bench/make_pictures --emoji) and a
# result of hard outlines (bench/poles_corpus shapes) opened as jobs, then every operation sent
# to POST /api/poles/{id}/op on 127.0.0.1 as the page sends it (level 2, the automatic one with
# the objects' colours), over all objects of a result but its background (an object whose box
# covers the artboard) and over its largest such object alone; and the merge of 5000 small
# blobs of a result of their own. Prints the median of RUNS requests (default 5) in seconds,
# from the request to the reply.
#
#   bench/poles_route.sh [build-dir] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-5}
NIMBAL_BIN=$build/nimbalvector
source "$root/tests/e2e/lib/common.bash"
private_home
start_web

"$build/bench/make_pictures" pics --emoji >/dev/null
"$build/bench/poles_corpus" shapes pics/hard_shapes.svg
python3 - <<'PY'
# 5000 wavy blobs of eight bowed cubics on a grid, some of them overlapping their neighbours.
import math
cols = ["#E0A030", "#3060C0", "#202020", "#C03060"]
out = ['<?xml version="1.0" encoding="utf-8"?>',
       '<svg version="1.1" xmlns="http://www.w3.org/2000/svg" x="0px" y="0px"',
       '\t viewBox="0 0 2000 1600" style="enable-background:new 0 0 2000 1600;" xml:space="preserve">',
       '<style type="text/css">']
out += ["\t.st%d{fill:%s;}" % (i, c) for i, c in enumerate(cols)]
out.append("</style>")
for k in range(5000):
    cx, cy = 10 + 20 * (k % 100), 10 + 32 * (k // 100)
    r = 7 + 4 * ((k * 37) % 11) / 10
    pts = [(cx + r * (1 + 0.15 * math.sin(3 * t + k)) * math.cos(t),
            cy + r * (1 + 0.15 * math.sin(3 * t + k)) * math.sin(t))
           for t in (2 * math.pi * i / 8 for i in range(8))]
    d = "M%.2f,%.2f" % pts[0]
    for i in range(8):
        (ax, ay), (bx, by) = pts[i], pts[(i + 1) % 8]
        mx, my = (ax + bx) / 2 - cx, (ay + by) / 2 - cy
        d += "C%.2f,%.2f,%.2f,%.2f,%.2f,%.2f" % (ax + 0.09 * mx, ay + 0.09 * my,
                                                bx + 0.09 * mx, by + 0.09 * my, bx, by)
    out.append('<path class="st%d" d="%sz"/>' % (k % 4, d))
out.append("</svg>")
open("pics/blobs_5000.svg", "w").write("\n".join(out))
PY
upload() {  # upload FILE: the new job's id, once it is done (an SVG opens as a job of its own)
  local route=upload
  [ "${1##*.}" = svg ] && route=upload-svg
  curl -s --data-binary @"$1" "$base/api/$route?name=$(basename "$1")&preset=icon&k=$tok" >up.json
  job=$(json 'j.get("id") or j["job"]["id"]' <up.json)
  wait_job
  echo "$job"
}

printf '%-22s %-10s %8s %7s\n' result operation objects seconds
for pic in pics/emoji_party_768.png pics/emoji_party_512.png pics/emoji_party_384.png \
           pics/hard_shapes.svg pics/blobs_5000.svg; do
  job=$(upload "$pic")
  curl -s "$base/api/poles/$job?k=$tok" >session.json
  for scope in all largest; do
    for op in smooth auto straight shape axis sym sym+axis merge; do
      [ "$scope" = largest ] && [ "$op" = merge ] && continue
      # The blobs are there for merging all of them.
      case $pic in *blobs*) [ "$scope/$op" = all/merge ] || continue ;; esac
      n=$(python3 - "$op" "$scope" <<'PY'

import json, re, sys
op, scope = sys.argv[1], sys.argv[2]
s = json.load(open("session.json"))
paths = dict(re.findall(r'<path id="(o\d+)" d="([^"]*)"', s["svg"]))
# The background: an object whose box covers the artboard.
rows = [r for r in s["objects"]
        if not (r["box"][2] - r["box"][0] >= 0.99 * s["w"] and r["box"][3] - r["box"][1] >= 0.99 * s["h"])]
if scope == "largest":
    rows = [max(rows, key=lambda r: r["anchors"])]
b = {"op": op.split("+")[0], "level": 2, "w": s["w"], "h": s["h"],
     "paths": {r["id"]: paths[r["id"]] for r in rows}}
if op == "auto":
    b["fills"] = {r["id"]: r["fill"] for r in rows}
if op == "sym+axis":
    a = json.load(open("axis.json"))["axis"]
    b["axis"] = {"cx": a["cx"], "cy": a["cy"], "deg": a["deg"]}
json.dump(b, open("body.json", "w"))
print(len(rows))
PY
)
      times=()
      # No "Expect: 100-continue", as the page's requests carry none: curl adds it to bodies
      # above a megabyte and then waits a whole second for an interim reply that this HTTP/1.0
      # server never sends, which would time curl's wait rather than the route.
      for _ in $(seq "$runs"); do
        times+=("$(curl -s -o reply.json -w '%{time_total}' -H 'Expect:' -X POST \
          --data-binary @body.json "$base/api/poles/$job/op?k=$tok")")
      done
      [ "$op" = axis ] && cp reply.json axis.json
      ok=$(json 'j["ok"]' <reply.json)
      med=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
      printf '%-22s %-10s %8s %7.3f%s\n' "$(basename "$pic")" "$op" "$n" "$med" \
        "$([ "$ok" = True ] || echo "  (refused)")"
    done
  done
done
