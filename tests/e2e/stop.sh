#!/usr/bin/env bash
# Stopping: SIGTERM or Ctrl+C ends convert and watch within two seconds, in the calling process
# and with a pool, and no worker outlives its parent, even one killed without a word. The web
# app's quit ends its running conversions as well.
source "$(dirname "$0")/lib/common.bash"
private_home
# Some of these traces grow large when left alone; none is meant to get that far.
ulimit -v 4000000

# noise_png PATH SIDE SEED: random colours, a long trace.
noise_png() {
  python3 - "$@" <<'PY'
import random, struct, sys, zlib
path, side, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(seed)
def chunk(kind, data):
    c = kind + data
    return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)
rows = b"".join(b"\0" + bytes(random.randrange(256) for _ in range(3 * side)) for _ in range(side))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(path, "wb").write(png)
PY
}

# The workers of process $1, once it has started them (up to $2 of them).
workers_of() {
  local kids=""
  for _ in $(seq 1 300); do
    kids=$(pgrep -P "$1" | tr '\n' ' ')
    [ "$(wc -w <<<"$kids")" -ge "$2" ] && break
    sleep 0.01
  done
  echo "$kids"
}

# Whether none of the given processes is left, within two seconds.
all_gone() {
  for _ in $(seq 1 200); do
    local left=0
    for p in "$@"; do kill -0 "$p" 2>/dev/null && left=1; done
    [ "$left" -eq 0 ] && return 0
    sleep 0.01
  done
  return 1
}

# Sends signal $1 to process $2 and waits for it: sets rc and secs.
stop_and_time() {
  local t0 t1
  t0=$(date +%s%N)
  kill "-$1" "$2"
  wait "$2"; rc=$?
  t1=$(date +%s%N)
  secs=$(( (t1 - t0) / 1000000 ))
}

mkdir noise
noise_png noise/a.png 256 1
noise_png noise/b.png 256 2

# One noise picture (tens of seconds of tracing) is traced in the calling process.
"$bin" convert noise/a.png -o sout >inproc.log 2>&1 &
pid=$!
sleep 1.5
stop_and_time TERM "$pid"
check "SIGTERM during one picture in-process: exit 130" test "$rc" -eq 130
check "SIGTERM during one picture in-process: ended within 2 s (took ${secs} ms)" test "$secs" -lt 2000
check "SIGTERM during one picture in-process: the last line" test "$(tail -1 inproc.log)" = "Dihentikan."
check "SIGTERM during one picture in-process: no log and no SVG" test ! -e sout/vexel_svg_log.csv -a ! -e sout/a.svg

# Two pictures in a pool of two.
for sig in TERM INT; do
  "$bin" convert noise -o pout -w 2 >pool.log 2>&1 &
  pid=$!
  kids=$(workers_of "$pid" 2)
  sleep 1
  stop_and_time "$sig" "$pid"
  check "SIG$sig during a pooled run: exit 130" test "$rc" -eq 130
  check "SIG$sig during a pooled run: ended within 2 s (took ${secs} ms)" test "$secs" -lt 2000
  check "SIG$sig during a pooled run: the last line" test "$(tail -1 pool.log)" = "Dihentikan."
  check "SIG$sig during a pooled run: two workers were running" test "$(wc -w <<<"$kids")" -eq 2
  # shellcheck disable=SC2086
  check "SIG$sig during a pooled run: no worker is left" all_gone $kids
done

# Ctrl+C during a watch that is converting.
mkdir win
"$bin" watch win -o wout -w 2 --interval 0.2 >watch.log 2>&1 &
pid=$!
cp noise/a.png noise/b.png win/
kids=$(workers_of "$pid" 2)
sleep 1
stop_and_time INT "$pid"
check "Ctrl+C during a watch: exit 0" test "$rc" -eq 0
check "Ctrl+C during a watch: ended within 2 s (took ${secs} ms)" test "$secs" -lt 2000
check "Ctrl+C during a watch: the last line, once" test "$(grep -c '^Watch berhenti.$' watch.log)" -eq 1
check "Ctrl+C during a watch: two workers were running" test "$(wc -w <<<"$kids")" -eq 2
# shellcheck disable=SC2086
check "Ctrl+C during a watch: no worker is left" all_gone $kids

# A parent killed without a word: its workers end by themselves.
"$bin" convert noise -o kout -w 2 >/dev/null 2>&1 &
pid=$!
kids=$(workers_of "$pid" 2)
sleep 0.5
kill -KILL "$pid"
wait "$pid" 2>/dev/null
check "a killed parent had two workers" test "$(wc -w <<<"$kids")" -eq 2
# shellcheck disable=SC2086
check "the workers of a killed parent end by themselves" all_gone $kids

# The web app's quit while two conversions run: the program and its workers are gone within
# 2 s, and no result of theirs is left half-written.
start_web
for p in a b; do
  curl -s -o /dev/null --data-binary @noise/$p.png "$base/api/upload?name=$p.png&preset=icon&k=$tok"
done
kids=$(workers_of "$pid" 2)
running=0
for _ in $(seq 100); do
  running=$(curl -s "$base/api/jobs?k=$tok" | grep -o '"status": "running"' | wc -l)
  [ "$running" -eq 2 ] && break
  sleep 0.05
done
check "web quit: two conversions were running" test "$running" -eq 2
sleep 1
t0=$(date +%s%N)
answer=$(curl -s -X POST "$base/api/quit?k=$tok")
ended=0
for _ in $(seq 200); do
  kill -0 "$pid" 2>/dev/null || { ended=1; break; }
  sleep 0.01
done
secs=$(( ($(date +%s%N) - t0) / 1000000 ))
check "web quit: answered" test "$answer" = '{"ok": true}'
check "web quit: the program ended within 2 s (took ${secs} ms)" test "$ended" -eq 1
wait "$pid" 2>/dev/null
# shellcheck disable=SC2086
check "web quit: no worker is left" all_gone $kids
check "web quit: no result and no partial file" \
  test -z "$(find "$HOME/nimbalVector" -type f 2>/dev/null)"

finish
