# Shared helpers of the end-to-end tests (sourced, not run by itself).

passed=0
failed=0

check() {  # check "what" command...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}

# setup_work: strict mode (unset names and failures inside pipelines are errors), `bin` from
# NIMBAL_BIN, and a fresh folder $work, which the shell moves into; on exit the processes listed
# in the array `pids` are ended and the folder is removed, whether or not `set -e` is on.
setup_work() {
  set -uo pipefail
  bin=$NIMBAL_BIN
  work=$(mktemp -d)
  pids=()
  trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
  cd "$work" || exit 1
}

# private_home: setup_work, with $work serving as HOME, APPDATA, LOCALAPPDATA and the XDG
# folders, and no display.
private_home() {
  setup_work
  export HOME=$work/home APPDATA=$work/appdata LOCALAPPDATA=$work/local
  export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share
  unset DISPLAY WAYLAND_DISPLAY
  mkdir -p "$HOME"
}

# start_web ARGS...: the web app started with --no-browser and ARGS, its output in web.out and
# web.err, once its page line is out (20 s at most); sets pid (also listed in `pids`), url, port,
# tok and base.
start_web() {
  : >web.out
  "$bin" web --no-browser "$@" >web.out 2>web.err &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 200); do [ -s web.out ] && break; sleep 0.1; done
  url=$(head -n1 web.out)
  port=$(sed -E 's|^http://127\.0\.0\.1:([0-9]+)/.*|\1|' <<<"$url")
  tok=${url##*k=}
  base="http://127.0.0.1:$port"
}

# row SUFFIX: the Python expression "<row>SUFFIX" over the /api/jobs row of the job $job.
row() { curl -s "$base/api/jobs?k=$tok" | json "[r for r in j['jobs'] if r['id']=='$job'][0]$1"; }
# wait_job: waits until the job $job is done or failed (at most a minute).
wait_job() {
  local st
  for _ in $(seq 600); do
    st=$(row '["status"]')
    [ "$st" = done ] || [ "$st" = failed ] && return
    sleep 0.1
  done
}

json() {  # json EXPR < reply: the Python expression over the parsed reply `j`
  python3 -c "import json,sys; j=json.load(sys.stdin); print($1)"
}

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# make_png PATH WIDTH HEIGHT [R G B]: a small solid-colour RGB PNG.
make_png() {
  python3 - "$@" <<'PY'
import struct, sys, zlib
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rgb = bytes(int(v) for v in (sys.argv[4:7] if len(sys.argv) >= 7 else (200, 40, 40)))
def chunk(kind, data):
    c = kind + data
    return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)
rows = b"".join(b"\0" + rgb * w for _ in range(h))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(path, "wb").write(png)
PY
}
