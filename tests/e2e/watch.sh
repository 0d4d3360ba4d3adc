#!/usr/bin/env bash
# watch: a picture written slowly into the folder is converted once it has settled, an empty
# file never, and SIGINT ends the watch cleanly.
set -m  # the watch runs as its own job, with the default SIGINT handling of a foreground program
source "$(dirname "$0")/lib/common.bash"
setup_work

mkdir in src
make_png src/pic.png 300 200
: >in/zero.png
"$bin" watch in -o out --done done --interval 0.2 -w 1 >watch.log 2>&1 &
pid=$!
# Write the picture in pieces, faster than the watch scans, so its size keeps changing.
python3 - <<'PY'
import time
data = open("src/pic.png", "rb").read()
step = max(1, len(data) // 12)
with open("in/pic.png", "wb") as f:
    for i in range(0, len(data), step):
        f.write(data[i:i + step]); f.flush(); time.sleep(0.07)
PY
for _ in $(seq 1 100); do
  [ -e out/pic.svg ] && [ -e done/pic.png ] && break
  sleep 0.1
done
sleep 0.6  # a few more scans: nothing more may happen
kill -INT "$pid"
wait "$pid"; rc=$?
check "the watch exits 0 on SIGINT" test "$rc" -eq 0
check "the picture is converted" test -e out/pic.svg
check "the source is moved to the done folder" test -e done/pic.png -a ! -e in/pic.png
check "the moved picture is whole" cmp -s src/pic.png done/pic.png
check "converted once, never half-written" test "$(grep -c 'OK    pic.png -> pic.svg' watch.log)" -eq 1
check "no failure" test "$(grep -c GAGAL watch.log)" -eq 0
check "the empty file is never converted" test ! -e out/zero.svg
check "the start line" grep -q "^Memantau folder in (cek tiap 0.2 detik). Tekan Stop / Ctrl+C untuk berhenti.$" watch.log
check "the stop line, once" test "$(grep -c '^Watch berhenti.$' watch.log)" -eq 1
check "the log has the conversion" grep -q ',ok,"in/pic.png","out/pic.svg",' out/vexel_svg_log.csv

# SIGTERM is taken the same way.
"$bin" watch in -o out --interval 0.2 >term.log 2>&1 &
pid=$!
for _ in $(seq 1 100); do grep -q '^Memantau' term.log && break; sleep 0.05; done
kill -TERM "$pid"
wait "$pid"; rc=$?
check "the watch exits 0 on SIGTERM" test "$rc" -eq 0
check "and says it stopped" test "$(tail -1 term.log)" = "Watch berhenti."

finish
