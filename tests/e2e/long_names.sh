#!/usr/bin/env bash
# Pictures whose names are close to the 255-byte limit convert, first time and over old files.
source "$(dirname "$0")/lib/common.bash"
setup_work

mkdir in
stem=$(printf 'n%.0s' $(seq 1 248))
make_png "in/$stem.png" 6 5
for round in first again; do
  "$bin" convert in -o out --overwrite --eps --jpg >run.log 2>&1; rc=$?
  check "$round: a 252-byte name converts (exit 0)" test "$rc" -eq 0
  for ext in svg eps jpg; do
    check "$round: the 252-byte $ext is written" test -s "out/$stem.$ext"
  done
  check "$round: no temporary file is left" test "$(ls out | wc -l)" -eq 4
done

finish
