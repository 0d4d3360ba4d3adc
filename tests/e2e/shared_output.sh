#!/usr/bin/env bash
# Two convert runs at once into one output folder, over the same pictures: both succeed, and
# every SVG that a run reported is there and whole afterwards.
source "$(dirname "$0")/lib/common.bash"
setup_work

mkdir in
make_png in/p0.png 6 5
for i in $(seq 1 199); do cp in/p0.png "in/p$i.png"; done

for round in 1 2 3 4 5; do
  "$bin" convert in -o out --overwrite -w 3 >a.log 2>&1 &
  a=$!
  "$bin" convert in -o out --overwrite -w 3 >b.log 2>&1 &
  b=$!
  wait "$a"; rca=$?
  wait "$b"; rcb=$?
  check "round $round: the first run exits 0" test "$rca" -eq 0
  check "round $round: the second run exits 0" test "$rcb" -eq 0
  check "round $round: both report 200 conversions" \
    test "$(cat a.log b.log | grep -c '^Selesai: 200 berhasil, 0 gagal, 0 dilewati.$')" -eq 2
  check "round $round: 200 SVGs" test "$(ls out/*.svg | wc -l)" -eq 200
  whole=0
  for f in out/*.svg; do tail -c 7 "$f" | grep -q '</svg>' && whole=$((whole + 1)); done
  check "round $round: every SVG is whole" test "$whole" -eq 200
  check "round $round: no temporary file is left" test -z "$(ls out | grep -E '\.(part|old)$')"
done

finish
