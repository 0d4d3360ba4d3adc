#!/usr/bin/env bash
# The object editor's reshape requests timed through the whole route: the web app started with
# --no-browser and folders of its own, emoji-like stickers (bench/make_pictures --emoji) and a
# result of hard outlines (bench/poles_corpus shapes) opened as jobs, then every operation sent
# to POST /api/poles/{id}/op on 127.0.0.1 as the page sends it (level 2, the automatic one with
# the objects' colours), over all objects of a result and over its largest object alone.
# Prints the median of RUNS requests (default 5) in seconds, from the request to the reply.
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
upload() {  # upload FILE: the new job's id, once it is done (an SVG opens as a job of its own)
  local route=upload
  [ "${1##*.}" = svg ] && route=upload-svg
  curl -s --data-binary @"$1" "$base/api/$route?name=$(basename "$1")&preset=icon&k=$tok" >up.json
  job=$(json 'j.get("id") or j["job"]["id"]' <up.json)
  wait_job
  echo "$job"
}

printf '%-22s %-10s %8s %7s\n' result operation objects seconds
for pic in pics/emoji_party_768.png pics/emoji_party_512.png pics/hard_shapes.svg; do
  job=$(upload "$pic")
  curl -s "$base/api/poles/$job?k=$tok" >session.json
  for scope in all largest; do
    for op in smooth auto straight shape axis sym sym+axis merge; do
      [ "$scope" = largest ] && [ "$op" = merge ] && continue
      n=$(python3 - "$op" "$scope" <<'PY'

import json, re, sys
op, scope = sys.argv[1], sys.argv[2]
s = json.load(open("session.json"))
paths = dict(re.findall(r'<path id="(o\d+)" d="([^"]*)"', s["svg"]))
rows = s["objects"]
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
      for _ in $(seq "$runs"); do
        times+=("$(curl -s -o reply.json -w '%{time_total}' -X POST --data-binary @body.json \
          "$base/api/poles/$job/op?k=$tok")")
      done
      [ "$op" = axis ] && cp reply.json axis.json
      ok=$(json 'j["ok"]' <reply.json)
      med=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
      printf '%-22s %-10s %8s %7.3f%s\n' "$(basename "$pic")" "$op" "$n" "$med" \
        "$([ "$ok" = True ] || echo "  (refused)")"
    done
  done
done
