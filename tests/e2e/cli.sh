#!/usr/bin/env bash
# The command line's entry: version, usage errors (exit 2), help with the preset's defaults.
source "$(dirname "$0")/lib/common.bash"
setup_work

check "--version prints the version line" test "$("$bin" --version)" = "nimbalVector 1.0.0"

err=$("$bin" Web 2>&1 >/dev/null); rc=$?
check "Web is no command (exit 2)" test "$rc" -eq 2
check "Web prints a usage line" grep -q "^usage: nimbalvector" <<<"$err"

help=$("$bin" convert --preset illustration -h); rc=$?
check "convert -h exits 0" test "$rc" -eq 0
check "help shows the illustration default of --colors" grep -q "Colors slider 1..100 (default 85)" <<<"$help"
check "help names the preset in the group title" grep -q "defaults = the illustration preset" <<<"$help"

"$bin" convert x.png >/dev/null 2>&1; rc=$?
check "convert without --output exits 2" test "$rc" -eq 2
"$bin" --preset illustration convert x.png -o out >/dev/null 2>&1; rc=$?
check "--preset before the command exits 2" test "$rc" -eq 2
for bad in -1 nan inf soon; do
  "$bin" watch in -o out --interval "$bad" >/dev/null 2>&1; rc=$?
  check "--interval $bad is refused" test "$rc" -eq 2
done

# An empty output folder is an argument error, not the current folder.
empty=$work/empty
mkdir "$empty"
make_png "$empty/pic.png" 4 4
(cd "$empty" && "$bin" convert pic.png -o "" >/dev/null 2>err.txt); rc=$?
check "-o '' is refused (exit 2)" test "$rc" -eq 2
check "-o '' says why" grep -q "argument -o/--output: an empty path names no file or folder" "$empty/err.txt"
check "-o '' writes nothing into the current folder" test ! -e "$empty/pic.svg"

finish
