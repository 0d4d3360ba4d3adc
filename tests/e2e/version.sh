#!/usr/bin/env bash
# The binary answers --version with the product line and exit code 0.
source "$(dirname "$0")/lib/common.bash"
setup_work

out=$("$bin" --version); rc=$?
check "--version exits 0" test "$rc" -eq 0
check "--version prints the product line" test "$out" = "nimbalVector 1.0.0"

finish
