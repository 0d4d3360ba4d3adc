#!/usr/bin/env bash
# The batch log under hostile conditions: a link planted in its place, a full disk.
source "$(dirname "$0")/lib/common.bash"
setup_work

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

# A full disk: a 2 MB file system of its own, in a mount namespace made for the test. The
# failed append is reported like any other file error and leaves an empty log at most; the
# next batch, with room again, starts the log with its header.
if unshare -rm true 2>/dev/null; then
  mkdir disk
  unshare -rm bash -c '
    mount -t tmpfs -o size=2M tmpfs disk || exit 9
    mkdir disk/out
    dd if=/dev/zero of=disk/fill bs=4k >/dev/null 2>&1
    "$1" convert in -o disk/out >full.out 2>full.err; echo $? >full.rc
    rm disk/fill
    "$1" convert in -o disk/out >room.out 2>room.err; echo $? >room.rc
    cp disk/out/vexel_svg_log.csv room.csv
  ' _ "$bin"
  check "full disk: the run fails (exit 1)" test "$(cat full.rc)" -eq 1
  check "full disk: the log error is reported as a file error" \
    grep -q "^OSError: \[Errno 28\] No space left on device: 'disk/out/vexel_svg_log.csv'$" full.err
  check "full disk: no stream error text" test "$(grep -c basic_ios full.err)" -eq 0
  check "full disk: the summary still counts" grep -q "^Selesai: 0 berhasil, 1 gagal, 0 dilewati.$" full.out
  check "with room again: the run succeeds" test "$(cat room.rc)" -eq 0
  check "with room again: the log starts with its header" \
    test "$(head -1 room.csv)" = "time,status,source,svg,seconds,paths,anchors,colors,message"
  check "with room again: one row for the run" test "$(grep -c ',ok,"in/a.png","disk/out/a.svg",' room.csv)" -eq 1
  check "with room again: nothing else" test "$(wc -l <room.csv)" -eq 2
else
  echo "skipped: no user and mount namespaces here"
fi

finish
