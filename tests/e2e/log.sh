#!/usr/bin/env bash
# The batch log under hostile conditions: a link planted in its place, a full disk.
set -uo pipefail
source "$(dirname "$0")/lib/common.bash"
bin=$NIMBAL_BIN
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir in
make_png in/a.png 6 5

# A link in the log's place: the file it points to is untouched, the conversion still counts.
mkdir out
printf 'precious\n' >target.txt
ln -s ../target.txt out/vexel_svg_log.csv
"$bin" convert in -o out >link.out 2>link.err; rc=$?
check "a log link fails the run (exit 1)" test "$rc" -eq 1
check "a log link leaves its target untouched" test "$(cat target.txt)" = "precious"
check "a log link is reported" grep -q "^OSError: the batch log is a symbolic link; it is not followed: 'out/vexel_svg_log.csv'$" link.err
check "a log link: the picture is converted" test -s out/a.svg
check "a log link: the summary counts the conversion" grep -q "^Selesai: 1 berhasil, 0 gagal, 0 dilewati.$" link.out

finish
