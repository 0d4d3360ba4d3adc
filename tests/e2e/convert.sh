#!/usr/bin/env bash
# convert: a folder of pictures through the worker pool, the log, skips, failures, a worker
# killed from outside during the batch, and pictures one pixel thin.
set -m  # background runs are jobs of their own, with the default SIGINT handling
source "$(dirname "$0")/lib/common.bash"
setup_work

mkdir in
for i in 1 2 3 4 5 6 7 8; do make_png "in/p$i.png" $((8 + i)) 12; done
out=$("$bin" convert in -o out -w 3); rc=$?
check "8 pictures convert with exit 0" test "$rc" -eq 0
check "the start line names 3 processes" grep -q "^Mengonversi 8 gambar dengan 3 proses paralel -> out$" <<<"$out"
check "8 SVGs are written" test "$(ls out/*.svg | wc -l)" -eq 8
check "8 result lines" test "$(grep -c '^\[[1-8]/8\] OK    p[1-8].png -> p[1-8].svg' <<<"$out")" -eq 8
check "the summary line" grep -q "^Selesai: 8 berhasil, 0 gagal, 0 dilewati.$" <<<"$out"
check "the log has the header once" test "$(grep -c '^time,status,source,svg,seconds,paths,anchors,colors,message$' out/vexel_svg_log.csv)" -eq 1
check "the log has one row per picture" test "$(grep -c '^[0-9-]* [0-9:]*,ok,"in/p[1-8].png","out/p[1-8].svg",' out/vexel_svg_log.csv)" -eq 8

out=$("$bin" convert in -o out -w 3); rc=$?
check "a second run exits 0" test "$rc" -eq 0
check "a second run prints the skip line" grep -q "^8 file dilewati karena hasilnya sudah ada (pakai --overwrite untuk mengulang).$" <<<"$out"
check "a second run has nothing to do" grep -q "^Tidak ada yang perlu dikonversi.$" <<<"$out"
check "a second run adds nothing to the log" test "$(wc -l <out/vexel_svg_log.csv)" -eq 9

mkdir mixed
make_png mixed/a.png 5 5
make_png mixed/b.png 6 6
head -c 40 mixed/a.png >mixed/broken.png
out=$("$bin" convert mixed -o mout -w 2); rc=$?
check "one corrupt picture of three exits 1" test "$rc" -eq 1
check "the summary counts the failure" grep -q "^Selesai: 2 berhasil, 1 gagal, 0 dilewati.$" <<<"$out"
check "the failure line names the picture" grep -q "GAGAL broken.png: UnidentifiedImageError: cannot identify image file 'mixed/broken.png'" <<<"$out"
check "the failure is logged" grep -q ',error,"mixed/broken.png","mout/broken.svg",' mout/vexel_svg_log.csv

# A damaged BMP: our one failure line, and no decoder chatter on standard error.
mkdir bmp
python3 - bmp/cut.bmp <<'PY'
import struct, sys
w = h = 8
data = b"\0" * (((w * 3 + 3) // 4 * 4) * h)
head = b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54)
head += struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
open(sys.argv[1], "wb").write(head + data[:10])
PY
make_png bmp/ok.png 4 4  # two jobs: -w 2 decodes in a worker
for w in 1 2; do
  out=$("$bin" convert bmp -o "bout$w" -w "$w" 2>bmp.err); rc=$?
  check "a damaged BMP fails (-w $w)" test "$rc" -eq 1
  check "a damaged BMP: one failure line (-w $w)" grep -q "GAGAL cut.bmp: UnidentifiedImageError: cannot identify image file 'bmp/cut.bmp'" <<<"$out"
  check "a damaged BMP: nothing on standard error (-w $w)" test ! -s bmp.err
done

"$bin" convert nothing-here -o x >/dev/null; rc=$?
check "no picture found exits 1" test "$rc" -eq 1
out=$("$bin" convert mixed -o mixed --jpg); rc=$?
check "JPG previews into the source folder are refused with 2" test "$rc" -eq 2
check "the refusal names the folder" grep -q "JPG pratinjau tidak bisa disimpan di folder gambar sumber (mixed)" <<<"$out"

# A worker killed with SIGKILL while the batch runs: every picture is still converted.
mkdir many
make_png many/big.png 2500 2500
for i in $(seq 1 24); do cp many/big.png "many/p$i.png"; done
"$bin" convert many -o kout -w 3 >kill.log &
pid=$!
for _ in $(seq 1 500); do
  child=$(pgrep -P "$pid" | head -1)
  [ -n "$child" ] && break
  sleep 0.01
done
[ -n "$child" ] && kill -9 "$child"
wait "$pid"; rc=$?
check "the batch with a killed worker exits 0" test "$rc" -eq 0
check "every SVG is written" test "$(ls kout/*.svg | wc -l)" -eq 25
check "every picture is reported once" grep -q "^Selesai: 25 berhasil, 0 gagal, 0 dilewati.$" kill.log

# Ctrl+C during the batch: "Dihentikan.", exit 130, and no log line.
"$bin" convert many -o iout -w 1 >int.log &
pid=$!
for _ in $(seq 1 500); do
  grep -q '^\[1/' int.log 2>/dev/null && break
  sleep 0.01
done
kill -INT "$pid"
wait "$pid"; rc=$?
check "an interrupted convert exits 130" test "$rc" -eq 130
check "an interrupted convert says so" test "$(tail -1 int.log)" = "Dihentikan."
check "an interrupted convert writes no log" test ! -e iout/vexel_svg_log.csv

# Pictures one pixel thin, and three pixels across a long side, come out with their shapes:
# never a picture reported converted with nothing in it.
mkdir thin
make_png thin/dot.png 1 1 10 200 30
make_png thin/row.png 5000 1
make_png thin/column.png 1 5000
make_png thin/band.png 8000 3
for preset in icon illustration; do
  "$bin" convert thin -o "thin_$preset" --preset "$preset" -w 2 >/dev/null; rc=$?
  check "thin pictures ($preset): exit 0" test "$rc" -eq 0
  for f in dot row column band; do
    check "thin $f.png ($preset): the SVG holds a shape" grep -q '<path' "thin_$preset/$f.svg"
  done
done

finish
