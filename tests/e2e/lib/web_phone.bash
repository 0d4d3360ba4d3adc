#!/usr/bin/env bash
# The whole phone road with the built program, run by phone_netns.sh inside its namespaces: this
# namespace is the computer (10.77.0.1, with a default route), "$1" runs a command in the phone's
# namespace (10.77.0.2). Without a default route ("$1" = noroute) only the failed start is checked.
source "$(dirname "$0")/common.bash"
peer=$1
private_home
settings=$APPDATA/nimbalSVG/web-settings.json
android="Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile Safari/537.36"

quit_web() {
  curl -s -o /dev/null -X POST "$base/api/quit?k=$tok"
  wait "$pid"
}
phone_post() { curl -s -X POST --data "$1" "$base/api/phone?k=$tok"; }

if [ "$peer" = noroute ]; then
  ip link set lo up
  start_web
  r=$(phone_post '{"act": "on"}')
  check "no local network: the start fails" test "$(json 'j["ok"], j["on"]' <<<"$r")" = "False False"
  check "with the reason" test "$(json 'j["error"]' <<<"$r")" = "Komputer ini tidak tersambung ke WiFi atau jaringan lokal."
  check "and the choice is stored as off" test "$(json 'j["phone"]' <"$settings")" = False
  r=$(phone_post '{"act": "off"}')
  check "switching off keeps the start's error" test "$(json 'j["ok"], j["error"]' <<<"$r")" = "False Komputer ini tidak tersambung ke WiFi atau jaringan lokal."
  check "the page shows it" grep -q '<p class=bad>Komputer ini tidak tersambung ke WiFi atau jaringan lokal.</p>' <(curl -s "$base/demo?k=$tok")
  quit_web
  finish
  exit
fi

start_web
r=$(phone_post '{"act": "on"}')
check "the phone link goes on" test "$(json 'j["ok"], j["on"]' <<<"$r")" = "True True"
check "the choice is stored" test "$(json 'j["phone"]' <"$settings")" = True
pport=$(json 'j["url"].rsplit(":", 1)[1]' <<<"$r")
pin=$(json 'j["pin"]' <<<"$r")
# The first free port from 8770 (an earlier server's closed connections may still hold one).
check "the phone server takes a port from 8770 on" test "$pport" -ge 8770 -a "$pport" -le 8789
phone="http://10.77.0.1:$pport"

# The first phone pairs with the PIN and uploads a picture.
make_png real.png 60 40 30 90 200
loc=$($peer curl -s -o /dev/null -c jar1 -b jar1 -A "$android" -w '%{http_code} %{redirect_url}' \
      -X POST --data "pin=$pin" "$phone/hp-pin")
check "the right PIN pairs the phone" test "$loc" = "303 $phone/?k=$tok"
check "the phone got its cookie" grep -q nimbal_hp_ jar1
up=$($peer curl -s -b jar1 --data-binary @"$work/real.png" "$phone/api/upload?name=phone.png&k=$tok")
check "the phone's upload is taken" test "$(json 'j["ok"]' <<<"$up")" = True
jid=$(json 'j["id"]' <<<"$up")
for _ in $(seq 300); do
  st=$(curl -s "$base/api/jobs?k=$tok" | json "[r['status'] for r in j['jobs'] if r['id']=='$jid'][0]")
  [ "$st" = done ] || [ "$st" = failed ] && break
  sleep 0.1
done
check "the phone's picture is converted" test "$st" = done
check "the computer sees the paired phone" test "$(curl -s "$base/api/jobs?k=$tok" | json 'j["phone"]["device"]')" = "Android · Chrome"
for path in /api/quit /demo; do
  code=$($peer curl -s -o "$work/body.txt" -w '%{http_code}' -b jar1 -X POST "$phone$path?k=$tok")
  check "the phone may not reach $path" test "$code $(cat body.txt)" = '403 {"ok": false, "message": "Hanya dari komputer."}'
done

# A second phone asks; the computer accepts it; the first one is out.
pin=$(curl -s "$base/api/phone?k=$tok" | json 'j["pin"]')
loc=$($peer curl -s -o /dev/null -c jar2 -b jar2 -A "$android" -w '%{http_code} %{redirect_url}' \
      -X POST --data "pin=$pin" "$phone/hp-pin")
check "a second phone waits for approval" test "$loc" = "303 $phone/hp-wait"
page=$(curl -s "$base/demo?k=$tok")
check "the approval comes first on the page" python3 -c "import sys; p=sys.argv[1]; a=p.find('<section class=ask>'); assert 0 < a < p.find('Di browser HP') < p.find('HP terhubung: <b>')" "$page"
check "accepting through the page's form" test "$(curl -s -o /dev/null -w '%{http_code}' --data "k=$tok&act=accept" "$base/demo-act")" = 303
code=$($peer curl -s -o "$work/body.txt" -w '%{http_code}' -b jar1 "$phone/api/jobs?k=$tok")
check "the first phone is unpaired" test "$code $(json 'j["phone"], j["message"]' <body.txt)" = "403 True HP ini tidak lagi terhubung. Buka lagi alamatnya dan masukkan PIN."
code=$($peer curl -s -o /dev/null -w '%{http_code}' -b jar2 "$phone/api/jobs?k=$tok")
check "the second phone is in" test "$code" = 200

r=$(phone_post '{"act": "off"}')
check "the phone link goes off" test "$(json 'j["ok"], j["on"]' <<<"$r")" = "True False"
check "nothing listens for phones any more" test "$($peer curl -s -o /dev/null -w '%{http_code}' "$phone/hp")" = 000
quit_web
check "the program ends with 0" test $? -eq 0

# A demo start switches the link on itself and opens the phone page first.
start_web --demo
check "the demo's start page" grep -Eq "^http://127\.0\.0\.1:[0-9]+/\?hp=1&k=[A-Za-z0-9_-]{32}$" web.out
check "the demo's link is on" test "$(curl -s "$base/api/phone?k=$tok" | json 'j["on"]')" = True
check "and stored" test "$(json 'j["phone"]' <"$settings")" = True
quit_web
# The next normal start brings the link back because it was on last time.
start_web
check "the link comes back at the next start" test "$(curl -s "$base/api/phone?k=$tok" | json 'j["on"]')" = True
quit_web
finish
