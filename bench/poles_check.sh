#!/usr/bin/env bash
# Byte-identity check of the object editor's replies: a fixed corpus of results (the samples,
# a choice of bench/make_pictures' pictures and its emoji-like stickers, converted by the
# command line with several presets and options, and a result of outlines that are hard to
# reshape) is opened as the editor opens it, and every operation at every level runs over all
# objects and over each object alone (build/bench/poles_corpus). The SHA-256 of every reply is
# compared with bench/poles.sums, once with one editor worker and once with many. A speed
# change must leave them all as they are. It takes some minutes.
#
#   bench/poles_check.sh [build-dir]            compare (exit 1 on any difference)
#   bench/poles_check.sh [build-dir] --write    write bench/poles.sums afresh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
mode=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
many=$(( $(nproc) > 2 ? $(nproc) - 1 : 2 ))

mkdir -p "$work/in" "$work/svg"
"$build/bench/make_pictures" "$work/pics" >/dev/null
"$build/bench/make_pictures" "$work/emoji" --emoji >/dev/null
for p in flag_2 flag_5 glyphs sheet_3x2 sheet_4x4 line_art_1 line_art_4 transparent_overlap \
         photo_blotches_192 strip_2000x5 tiny_8x8 icon_flat_{0..9} icon_soft_{0..3}; do
  cp "$work/pics/$p.png" "$work/in/"
done
convert() {  # convert NAME-PREFIX PRESET [OPTIONS...] PICTURES...: results into svg/
  local prefix=$1 preset=$2 out="$work/out_$1"
  shift 2
  local opts=()
  while [ "${1:-}" != "--" ]; do opts+=("$1"); shift; done
  shift
  "$build/nimbalvector" convert "$@" -o "$out" --preset "$preset" "${opts[@]}" >/dev/null 2>&1 ||
    { echo "conversion failed: $prefix" >&2; exit 1; }
  for f in "$out"/*.svg; do cp "$f" "$work/svg/${prefix}_$(basename "$f")"; done
}
convert auto auto -- "$root"/samples/*.png "$root"/samples/*.jpg
convert illu illustration -- "$root/samples/illustration.png" "$root/samples/icon_sheet.png"
convert icon icon -- "$work"/in/*.png
convert emoji icon -- "$work"/emoji/*.png
convert abut icon --abut -- "$work/emoji/emoji_party_512.png"
convert nobg icon --remove-bg -- "$work/emoji/emoji_party_384.png"
"$build/bench/poles_corpus" shapes "$work/svg/hard_shapes.svg"

# One replay per result, several at once; the lines in a fixed order.
run() {  # run WORKERS OUT
  ls "$work"/svg/*.svg | xargs -P 4 -I{} sh -c \
    '"$0" replay --workers "$1" "{}" >"{}.$1.sums" 2>/dev/null' "$build/bench/poles_corpus" "$1"
  cat "$work"/svg/*.svg."$1".sums | LC_ALL=C sort >"$2"
}
run 1 "$work/one.sums"
run "$many" "$work/many.sums"
if ! cmp -s "$work/one.sums" "$work/many.sums"; then
  echo "replies differ between 1 and $many editor workers:" >&2
  diff "$work/one.sums" "$work/many.sums" | head -20 >&2
  exit 1
fi
if [ "$mode" = --write ]; then
  cp "$work/one.sums" "$root/bench/poles.sums"
  echo "$(wc -l <"$work/one.sums") checksums written to bench/poles.sums"
elif diff "$root/bench/poles.sums" "$work/one.sums" >"$work/diff"; then
  echo "$(wc -l <"$work/one.sums") replies identical on 1 and $many editor workers"
else
  head -40 "$work/diff"
  echo "replies differ" >&2
  exit 1
fi
