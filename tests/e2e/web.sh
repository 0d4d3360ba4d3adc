#!/usr/bin/env bash
# web: the web user interface on 127.0.0.1 with folders of its own (HOME, APPDATA, LOCALAPPDATA,
# XDG): the page line, the instance file, the request checks, the page's files and policy,
# uploads, a real conversion, the result routes, a fake dialog program, SVG uploads, settings,
# quitting, and the browser opened through a one-use link.
source "$(dirname "$0")/lib/common.bash"
private_home
mkdir watched
appdir=$APPDATA/nimbalSVG
inbox=$LOCALAPPDATA/nimbalSVG/inbox
# The watched folder comes from the settings file of an earlier run.
mkdir -p "$appdir"
printf '{"watch_dir": "%s"}' "$work/watched" >"$appdir/web-settings.json"

# Fake desktop programs: the dialog prints $work/choice and exits with $work/rc (0 when
# missing); the browser opener logs what it was given.
mkdir fakebin
cat >fakebin/zenity <<EOF
#!/bin/sh
cat "$work/choice" 2>/dev/null
exit \$(cat "$work/rc" 2>/dev/null || echo 0)
EOF
cat >fakebin/xdg-open <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened.txt"
EOF
chmod +x fakebin/zenity fakebin/xdg-open
export PATH="$work/fakebin:$PATH"

DISPLAY=:77 start_web
check "one line with the page address" grep -Eq '^http://127\.0\.0\.1:[0-9]+/\?k=[A-Za-z0-9_-]{32}$' web.out
check "nothing more on the page line's output" test "$(wc -l <web.out)" -eq 1

check "the instance file is exact" test "$(cat "$appdir/webapp.json")" = "{\"port\": $port, \"token\": \"$tok\", \"pid\": $pid}"
check "the instance file is the owner's alone" test "$(stat -c %a "$appdir/webapp.json")" = 600
"$bin" web --no-browser >second.out 2>&1
rc=$?
check "a second start exits 0" test "$rc" -eq 0
check "a second start prints the running page as one one-use link" \
  grep -Eqx "http://127\.0\.0\.1:$port/\?o=[^[:space:]]+" second.out
check "the second start's line is alone and holds no session token" \
  test "$(wc -l <second.out)" -eq 1 -a "$(grep -c -- "$tok" second.out)" -eq 0

# ---- checks before the routes
code() { curl -s -o body.txt -w '%{http_code}' "$@"; }
check "the job list without the token: 403" test "$(code "$base/api/jobs")" = 403
check "the 403 text" test "$(cat body.txt)" = '{"ok": false, "message": "Sesi tidak dikenal. Buka nimbalVector dari ikonnya."}'
check "the job list with the token" test "$(code "$base/api/jobs?k=$tok")" = 200
check "the empty job list" test "$(cat body.txt)" = "{\"jobs\": [], \"output\": \"$HOME/nimbalVector\", \"watch\": {\"on\": false, \"folder\": \"$work/watched\", \"auto\": false, \"note\": \"\"}, \"phone\": {\"on\": false, \"device\": \"\", \"pending\": \"\"}}"
curl -s -D get.h -o /dev/null "$base/api/jobs?k=$tok"
curl -s -I -o head.h "$base/api/jobs?k=$tok"
curl -s -I -o /dev/null -w '%{size_download}' "$base/api/jobs?k=$tok" >head.size
check "HEAD: the GET reply's headers" diff <(grep -v '^Date:' get.h) <(grep -v '^Date:' head.h)
check "HEAD: no body" test "$(cat head.size)" = 0
check "a Host of [::1]: 400" test "$(code -H "Host: [::1]:$port" "$base/api/jobs?k=$tok")" = 400
check "the 400 text" test "$(cat body.txt)" = '{"ok": false, "message": "Alamat tidak dikenal."}'
check "an Origin of null: 400" test "$(code -X POST -H 'Origin: null' "$base/api/bye?k=$tok")" = 400
check "a token only in the body: 403" test "$(code -X POST --data "k=$tok" "$base/api/bye")" = 403
check "the page without a token" test "$(code "$base/")" = 200
check "the icon" test "$(code "$base/favicon.svg")" = 200
curl -s -D page.h -o /dev/null "$base/"
check "the page's policy: scripts and styles from its own files only" \
  test "$(tr -d '\r' <page.h | grep -i '^Content-Security-Policy:')" = "Content-Security-Policy: default-src 'self'; img-src 'self' blob: data:; style-src 'self'; script-src 'self'; connect-src 'self'; frame-ancestors 'none'"
for file in app.js:text/javascript poles.js:text/javascript app.css:text/css; do
  name=${file%%:*}
  check "$name as ${file#*:}" test "$(curl -s -o body.txt -w '%{http_code} %{content_type}' "$base/$name")" = "200 ${file#*:}; charset=utf-8"
  check "$name: the file beside the program" cmp -s body.txt "$(dirname "$bin")/webui/$name"
done
check "a path outside the API: 404" test "$(code "$base/nothing?k=$tok")" = 404

# ---- uploads
printf 'not really a photo' >photo.bin
check "Photo.JPG is taken" test "$(code --data-binary @photo.bin "$base/api/upload?name=Photo.JPG&k=$tok")" = 200
photo=$(json 'j["id"]' <body.txt)
check "its id has 12 hexadecimal digits" grep -Eq '^[0-9a-f]{12}$' <<<"$photo"
inbox_file=$(ls "$inbox")
check "the inbox file is named by 32 hexadecimal digits and .jpg" grep -Eq '^[0-9a-f]{32}\.jpg$' <<<"$inbox_file"
check "the inbox file is the owner's alone" test "$(stat -c %a "$inbox/$inbox_file")" = 600
check "the inbox folder is the owner's alone" test "$(stat -c %a "$inbox")" = 700
check "notes.txt: 415" test "$(code --data-binary @photo.bin "$base/api/upload?name=notes.txt&k=$tok")" = 415
check "the 415 text" test "$(json 'j["message"]' <body.txt)" = "notes.txt: bukan file gambar (PNG, JPG, WEBP)."
check "no Content-Length: 413" test "$(code -X POST "$base/api/upload?name=a.png&k=$tok")" = 413
check "the 413 text" test "$(json 'j["message"]' <body.txt)" = "a.png: file kosong atau lebih besar dari 60 MB."
check "refused uploads write nothing" test "$(ls "$inbox" | wc -l)" -eq 1
head -c 62914560 /dev/zero >big.png
check "60 MiB exactly: taken" test "$(code --data-binary @big.png "$base/api/upload?name=big.png&k=$tok")" = 200
printf 'x' >>big.png
check "one byte more: 413" test "$(code --data-binary @big.png "$base/api/upload?name=big.png&k=$tok")" = 413
rm big.png

make_png real.png 60 40 30 90 200
check "a real PNG is taken" test "$(code --data-binary @real.png "$base/api/upload?name=real.png&preset=icon&k=$tok")" = 200
real=$(json 'j["id"]' <body.txt)
row() { curl -s "$base/api/jobs?k=$tok" | json "[r for r in j['jobs'] if r['id']=='$1'][0]$2"; }
for _ in $(seq 300); do
  st=$(row "$real" '["status"]')
  [ "$st" = done ] || [ "$st" = failed ] && break
  sleep 0.1
done
check "the real PNG is converted" test "$(row "$real" '["status"]')" = done
check "with its counts" test "$(row "$real" '["paths"]')" -ge 1 -a "$(row "$real" '["anchors"]')" -ge 4 -a "$(row "$real" '["colors"]')" -ge 1
# Pictures one pixel thin: finished with shapes, never done with nothing in them.
for size in "1 1" "1 5000" "5000 1"; do
  make_png thin.png $size
  code --data-binary @thin.png "$base/api/upload?name=thin.png&k=$tok" >/dev/null
  thin=$(json 'j["id"]' <body.txt)
  for _ in $(seq 300); do
    st=$(row "$thin" '["status"]')
    [ "$st" = done ] || [ "$st" = failed ] && break
    sleep 0.1
  done
  check "a ${size/ /x} picture: done with its shape" \
    test "$(row "$thin" '["status"]')" = done -a "$(row "$thin" '["paths"]')" -ge 1
done
check "the result: 200" test "$(code -D svg.h "$base/api/svg/$real?k=$tok")" = 200
check "as image/svg+xml" grep -qi '^Content-Type: image/svg+xml' svg.h
check "in a sandbox" grep -qi "^Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; sandbox" svg.h
check "the result is the SVG" grep -q '<svg' body.txt
check "an id that no job has: 404 Tidak ada." test "$(code "$base/api/svg/0123456789ab?k=$tok")" = 404 -a "$(json 'j["message"]' <body.txt)" = "Tidak ada."
check "upper-case digits match no route" test "$(code "$base/api/svg/${real^^}?k=$tok")" = 404

# A held job (the watch found it): no result yet, the source is served.
check "the watch goes on" test "$(code -X POST --data '{"on": true}' "$base/api/watch?k=$tok")" = 200
check "the watch reports it" test "$(json 'j["watch"]["on"]' <body.txt)" = True
make_png watched/held.png 20 20
for _ in $(seq 100); do
  held=$(curl -s "$base/api/jobs?k=$tok" | json "next((r['id'] for r in j['jobs'] if r['name']=='held.png'), '')")
  [ -n "$held" ] && break
  sleep 0.1
done
check "the watch lists the picture as held" test "$(row "$held" '["status"]')" = held
check "a held job's result: 404 Belum selesai." test "$(code "$base/api/svg/$held?k=$tok")" = 404 -a "$(json 'j["message"]' <body.txt)" = "Belum selesai."
check "its source is served" test "$(code -D src.h "$base/api/source/$held?k=$tok")" = 200
check "as image/png" grep -qi '^Content-Type: image/png' src.h
check "a held job's colours: 404" test "$(code "$base/api/colors/$held?k=$tok")" = 404
check "the done job's colours" test "$(code "$base/api/colors/$real?k=$tok")" = 200 -a "$(json 'len(j["colors"])' <body.txt)" -ge 1

# ---- dialogs and SVGs
mkdir pics
make_png pics/a.PNG 20 20
printf 'text' >pics/notes.txt
printf '%s\n' "$work/pics/a.PNG" "$work/pics/notes.txt" >choice
check "picked files" test "$(code -X POST "$base/api/pick-files?k=$tok")" = 200
check "only the picture becomes a job" test "$(cat body.txt)" = "{\"ok\": true, \"count\": 1, \"folder\": \"$work/pics/svg_output\"}"
echo 1 >rc
check "a cancelled dialog" test "$(code -X POST "$base/api/pick-files?k=$tok")" = 200 -a "$(cat body.txt)" = '{"ok": true, "count": 0, "folder": ""}'
rm rc
curl -s "$base/api/svg/$real?k=$tok" >logo.svg
check "an SVG upload" test "$(code --data-binary @logo.svg "$base/api/upload-svg?name=logo.svg&k=$tok")" = 200 -a "$(json 'j["file"]' <body.txt)" = logo.svg
check "the same name again" test "$(code --data-binary @logo.svg "$base/api/upload-svg?name=logo.svg&k=$tok")" = 200 -a "$(json 'j["file"]' <body.txt)" = "logo (2).svg"
svgjob=$(json 'j["id"]' <body.txt)
check "it is a done job" test "$(row "$svgjob" '["status"]')" = done
check "a picture sent as SVG" test "$(code --data-binary @real.png "$base/api/upload-svg?name=pic.svg&k=$tok")" = 200 -a "$(json 'j["message"]' <body.txt)" = "pic.svg: SVG ini tidak bisa dibaca."
check "leaves no file" test ! -e "$HOME/nimbalVector/pic.svg"

# ---- settings
check "formats" test "$(code -X POST --data '{"jpg": 1, "eps": true}' "$base/api/formats?k=$tok")" = 200
check "eps before jpg" test "$(cat body.txt)" = '{"ok": true, "formats": ["eps", "jpg"], "split": false, "abut": false, "remove_bg": false}'
check "the formats are saved" test "$(json 'j["formats"]' <"$appdir/web-settings.json")" = "['eps', 'jpg']"
check "a preset outside the list changes nothing" test "$(code -X POST --data '{"preset": "Icon"}' "$base/api/preset?k=$tok")" = 200 -a "$(cat body.txt)" = '{"preset": "auto"}'
check "a preset of the list" test "$(code -X POST --data '{"preset": "icon"}' "$base/api/preset?k=$tok")" = 200 -a "$(cat body.txt)" = '{"preset": "icon"}'
check "a bad JSON body reads as empty" test "$(code -X POST --data '{nope' "$base/api/formats?k=$tok")" = 200 -a "$(json 'j["formats"]' <body.txt)" = "[]"
check "cancel of an unknown job: 404" test "$(code -X POST "$base/api/cancel/0123456789ab?k=$tok")" = 404
check "forget of the held job" test "$(code -X POST "$base/api/forget/$held?k=$tok")" = 200
check "it leaves the list" test "$(curl -s "$base/api/jobs?k=$tok" | json "sum(r['id']=='$held' for r in j['jobs'])")" = 0
check "the held picture is not the program's to delete" test -e watched/held.png

# ---- quitting
check "quit" test "$(code -X POST "$base/api/quit?k=$tok")" = 200 -a "$(cat body.txt)" = '{"ok": true}'
wait "$pid"
rc=$?
check "the program ends with 0" test "$rc" -eq 0
check "the instance file is gone" test ! -e "$appdir/webapp.json"
check "the uploads are gone" test "$(ls "$inbox" | wc -l)" -eq 0

# ---- the browser gets a one-use link, never the token
"$bin" web >browser.out 2>&1 &
pid=$!
pids+=("$pid")
for _ in $(seq 100); do [ -s opened.txt ] && break; sleep 0.1; done
link=$(head -n1 opened.txt 2>/dev/null)
check "the browser is opened on a one-use link" grep -Eq '^http://127\.0\.0\.1:[0-9]+/\?o=' <<<"$link"
port=$(json 'j["port"]' <"$appdir/webapp.json")
tok=$(json 'j["token"]' <"$appdir/webapp.json")
check "the token is not on the browser's command line" test "${link/$tok/}" = "$link"
check "the link leads to the page with the token" test "$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "$link")" = "303 http://127.0.0.1:$port/?k=$tok"
check "the link works once" test "$(curl -s -o /dev/null -w '%{http_code}' "$link")" = 200
curl -s -X POST -o /dev/null "http://127.0.0.1:$port/api/quit?k=$tok"
wait "$pid"
check "that run ends with 0 as well" test $? -eq 0
finish
