#!/usr/bin/env bash
# The binary answers --version with the product line and exit code 0.
set -euo pipefail
out=$("$NIMBAL_BIN" --version)
[ "$out" = "nimbalVector 1.0.0" ] || { echo "unexpected version line: $out"; exit 1; }
echo "1 passed, 0 failed"
