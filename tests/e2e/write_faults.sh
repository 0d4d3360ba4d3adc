#!/usr/bin/env bash
# write_faults: the editor's save and the recolouring of an icon set (the result and the four
# SVGs of its icon folder, five files) through the running web app on 127.0.0.1, while the
# output folder cannot take them: full, read-only, or with the result's ".part" name planted as
# a link to a file outside. Each time the reply is a refusal with the error's text, every file
# keeps its bytes, nothing is left behind and the link's target is untouched; once the folder
# takes files again the same request succeeds.
# The output folder is a small tmpfs of its own, mounted in a user and mount namespace this
# script makes (so it runs as that namespace's root, where a folder's mode bits would not stop
# it: the read-only folder is a read-only mount instead). Fails, never skips, when the
# namespace cannot be made.
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" != inside ]; then
  for tool in unshare mount curl python3; do
    command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing"; exit 1; }
  done
  exec unshare -rm bash "$0" inside
fi

source "$here/lib/common.bash"
private_home
out=$HOME/nimbalVector
mkdir -p "$out"
mount -t tmpfs -o size=4m,mode=0755 nimbal-out "$out" || { echo "FAILED: no tmpfs"; exit 1; }
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; umount "$out"; rm -rf "$work"' EXIT

start_web

# Four coloured squares on white: with "split" on, set.svg and set_ikon/set_01..04.svg.
python3 - <<'PY'
import struct, zlib
w, h = 240, 60
px = [[(255, 255, 255)] * w for _ in range(h)]
for k, c in enumerate([(200, 30, 30), (30, 160, 40), (30, 60, 200), (220, 170, 20)]):
    for y in range(12, 48):
        for x in range(12 + 60 * k, 48 + 60 * k):
            px[y][x] = c
def chunk(kind, data):
    c = kind + data
    return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)
rows = b"".join(b"\0" + b"".join(bytes(p) for p in r) for r in px)
open("set.png", "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PY
curl -s -o /dev/null -X POST --data '{"split": true}' "$base/api/formats?k=$tok"
job=$(curl -s --data-binary @set.png "$base/api/upload?name=set.png&preset=icon&k=$tok" | json 'j["id"]')
wait_job
check "the icon set is converted" test "$(row '["status"]') $(row '["icons"]')" = "done 4"
listing() { (cd "$out" && find . ! -name filler -type f -o ! -name filler -type l | sort); }
check "five files" test "$(listing | tr '\n' ' ')" = \
  "./set.svg ./set_ikon/set_01.svg ./set_ikon/set_02.svg ./set_ikon/set_03.svg ./set_ikon/set_04.svg "

# Names, kinds and bytes of everything in the output folder but the filler and the planted link
# (which may stay or go, as long as it stays a link to the same place).
state() { (cd "$out" && listing | while read -r f; do
  if [ -L "$f" ]; then echo "$f -> $(readlink "$f")"; else echo "$f $(sha256sum <"$f")"; fi
done) | grep -vxF "./set.svg.part -> $outside"; }
outside=$work/outside.txt
echo "not to be touched" >"$outside"
outside_sum=$(sha256sum <"$outside")
save_body() {  # the editor's save of the result over itself, one object fewer
  local stamp
  stamp=$(curl -s "$base/api/poles/$job?k=$tok" | json 'j["stamp"]')
  printf '{"replace": true, "deleted": ["o1"], "stamp": "%s"}' "$stamp"
}
save() { curl -s -X POST --data "$1" "$base/api/poles/$job/save?k=$tok"; }
recolour() {  # the last colour of the set becomes another one; every file is rewritten
  local colour other=#0A0B0C
  colour=$(curl -s "$base/api/colors/$job?k=$tok" | json 'j["colors"][-1]["fill"]')
  [ "$colour" = "$other" ] && other=#0C0B0A
  curl -s -X POST --data "{\"map\": {\"$colour\": \"$other\"}}" "$base/api/recolor/$job?k=$tok"
}
refused() {  # refused REPLY REGEX: ok false, the message matching REGEX entirely
  python3 - "$1" "$2" <<'PY'
import json, re, sys
j = json.loads(sys.argv[1])
assert j["ok"] is False and re.fullmatch(sys.argv[2], j["message"]), j
PY
}
succeeded() { test "$(json 'j["ok"]' <<<"$1")" = True; }

q=$(python3 -c 'import re, sys; print(re.escape(sys.argv[1]))' "$out")
fault_on() {  # fault_on FAULT [ROOM]: a full folder keeps ROOM (8K: two small files) free
  case $1 in
    full)
      dd if=/dev/zero of="$out/filler" bs=64k 2>/dev/null
      [ -z "${2:-}" ] || truncate -s "-$2" "$out/filler"
      ;;
    read-only) mount -o remount,ro "$out" ;;
    link) ln -sfn "$outside" "$out/set.svg.part" ;;
  esac
}
fault_off() {
  case $1 in
    full) rm -f "$out/filler" ;;
    read-only) mount -o remount,rw "$out" ;;
    link) rm -f "$out/set.svg.part" ;;
  esac
}
# The error each fault gives, on the ".part" file of the result or one of its icons.
declare -A error=(
  [full]="\\[Errno 28\\] No space left on device: '$q/(set_ikon/set_0[1-4]|set)\\.svg\\.part'"
  [read-only]="\\[Errno 30\\] Read-only file system: '$q/(set_ikon/set_0[1-4]|set)\\.svg\\.part'"
  [link]="\\[Errno 40\\] Too many levels of symbolic links: '$q/set\\.svg\\.part'"
)
# The editor's save and the recolouring word the usual ones themselves, naming the file the
# ".part" file would become.
declare -A worded_error=(
  [full]="(set_0[1-4]|set)\\.svg: disk penuh, tidak ada ruang lagi\\."
  [read-only]="(set_0[1-4]|set)\\.svg: disk ini hanya bisa dibaca\\."
  [link]="${error[link]}"
)

for fault in full read-only link; do
  body=$(save_body)
  before=$(state)
  fault_on "$fault"
  r=$(save "$body")
  check "$fault: the save is refused with the error" refused "$r" "${worded_error[$fault]}"
  check "$fault: after the save every file is as it was" test "$(state)" = "$before"
  fault_off "$fault"
  fault_on "$fault" 8K  # when full, some icons fit before the set runs out of room
  r=$(recolour)
  check "$fault: the recolouring is refused with the error" refused "$r" "Warna tidak bisa diganti: ${worded_error[$fault]}"
  check "$fault: after the recolouring every file is as it was" test "$(state)" = "$before"
  fault_off "$fault"
  check "$fault: the link's target is untouched" test "$(sha256sum <"$outside")" = "$outside_sum"
  r=$(save "$body")
  check "$fault: with the folder fit again the same save succeeds" succeeded "$r"
  check "$fault: and writes the result" test "$(json 'j["files"]' <<<"$r")" = "['set.svg']"
  r=$(recolour)
  check "$fault: and the recolouring, of all five files" test "$(json 'j["ok"], j["written"]' <<<"$r")" = "True 5"
  check "$fault: nothing else is left in the folder" test "$(listing | tr '\n' ' ')" = \
    "./set.svg ./set_ikon/set_01.svg ./set_ikon/set_02.svg ./set_ikon/set_03.svg ./set_ikon/set_04.svg "
done

curl -s -o /dev/null -X POST "$base/api/quit?k=$tok"
wait "$pid"
check "the program ends with 0" test $? -eq 0
finish
