#!/usr/bin/env bash
# The phone server on all interfaces, the real address lookup and the mDNS announcement, run in
# network namespaces this script creates and removes: the computer at 10.77.0.1 (veth v0, with
# a default route) and, in a child namespace, the phone at 10.77.0.2 and 100.64.0.2 (veth v1).
# Nothing leaves these namespaces. Fails, never skips, when they cannot be made.
# NIMBAL_BIN names the built program (the web app runs in the computer's namespace); the phone
# unit tests are found beside it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tests_bin=${PHONE_TESTS:-$(dirname "$NIMBAL_BIN")/tests/phone_tests}

if [ "${1:-}" != inside ]; then
  for tool in unshare nsenter ip curl python3; do
    command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing"; exit 1; }
  done
  [ -x "$tests_bin" ] || { echo "FAILED: no $tests_bin"; exit 1; }
  exec unshare -rn bash "$0" inside
fi

source "$here/lib/common.bash"
setup_work
ip link set lo up
# The phone's namespace: a child of this one, held open by a sleeping process of our own.
unshare -n sleep 600 &
phone_pid=$!
pids+=("$phone_pid")
for _ in $(seq 100); do
  [ "$(readlink /proc/$phone_pid/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
  sleep 0.05
done
peer="nsenter -t $phone_pid -n"
ip link add v0 type veth peer name v1
ip link set v1 netns "$phone_pid"
ip addr add 10.77.0.1/24 dev v0
ip link set v0 up
ip route add default via 10.77.0.2 dev v0
ip route add 100.64.0.2/32 dev v0
$peer ip link set lo up
$peer ip addr add 10.77.0.2/24 dev v1
$peer ip addr add 100.64.0.2/32 dev v1
$peer ip link set v1 up
$peer ip route add default via 10.77.0.1 dev v1

run_tests() {  # run_tests KIND FILTER [prefix...]: the tests pass and none of them skips
  local kind=$1 filter=$2 out
  shift 2
  if out=$(NIMBAL_PHONE_NETNS=$kind NIMBAL_PHONE_PEER="$peer" NIMBAL_MDNS_PEER="$here/lib/mdns_peer.py" \
           "$@" "$tests_bin" --gtest_filter="$filter" 2>&1) && ! grep -q '\[  SKIPPED \]' <<<"$out" &&
     grep -q '\[  PASSED  \]' <<<"$out"; then
    return 0
  fi
  echo "$out" | grep -E 'Failure|Expected|Which is|SKIPPED|FAILED|error|^  ' | head -40
  return 1
}

check "addresses, adapter rows, the phone server, its gate and its announcement" run_tests lan 'Netns.*'
check "no local address: the link stays off" run_tests loopback 'NetnsLoopback.*' unshare -n
# The built program: the web app switches the link on, phones pair, upload and are replaced.
check "the web app's phone road" env NIMBAL_BIN="$NIMBAL_BIN" bash "$here/lib/web_phone.bash" "$peer"
check "the web app without a local network" env NIMBAL_BIN="$NIMBAL_BIN" unshare -n bash "$here/lib/web_phone.bash" noroute
finish
