#!/usr/bin/env bash
# bad_requests: the hostile and malformed requests of bad_requests.tsv against the web user
# interface on 127.0.0.1 (folders of its own): each gets its status and message, or the
# connection closes without a reply; afterwards the API still answers and the process holds as
# many threads and open files as before (within 2).
source "$(dirname "$0")/lib/common.bash"
table=$(cd "$(dirname "$0")" && pwd)/bad_requests.tsv
private_home

start_web
check "the web app started" grep -Eq '^http://127\.0\.0\.1:[0-9]+/\?k=' web.out

python3 - "$table" "$url" "$pid" <<'PY'
import json, os, re, socket, sys, threading, time

table, url, pid = sys.argv[1], sys.argv[2], int(sys.argv[3])
H = url.split("/")[2]
K = url.split("k=")[1]
port = int(H.split(":")[1])

def head(method, target, headers="", host=None):
    return f"{method} {target} HTTP/1.1\r\nHost: {H if host is None else host}\r\n{headers}"

def get(target, headers="", host=None):
    return {"send": [(head("GET", target, headers, host) + "\r\n").encode()]}

def post(target, body, headers="", length=None):
    n = str(len(body)) if length is None else length
    return {"send": [(head("POST", target, headers) + f"Content-Length: {n}\r\n\r\n").encode() + body]}

def raw(data):
    return {"send": [data]}

def slow(first, seconds, rest):
    return {"send": [first, rest], "pause": seconds}

def exchange(recipe):
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(60)
    try:
        for i, part in enumerate(recipe["send"]):
            if i:
                time.sleep(recipe["pause"])
            s.sendall(part)
        s.shutdown(socket.SHUT_WR)
    except OSError:
        pass  # the server closed first; its reply is still there to read
    data = b""
    while True:
        try:
            chunk = s.recv(65536)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    s.close()
    return data

def judge(reply):
    if not reply:
        return 0, "closed"
    head, _, body = reply.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1])
    m = re.search(rb"<p>Message: (.*)\.</p>", body)
    if m:
        return status, m.group(1).decode("utf-8", "replace").replace("&#x27;", "'")
    try:
        j = json.loads(body)
        if isinstance(j, dict) and "message" in j:
            return status, j["message"]
    except ValueError:
        pass
    return status, body.decode("utf-8", "replace")

def census():
    return len(os.listdir(f"/proc/{pid}/task")), len(os.listdir(f"/proc/{pid}/fd"))

rows = []
for line in open(table, encoding="utf-8"):
    if line.startswith("#") or not line.strip():
        continue
    what, recipe, status, message = line.rstrip("\n").split("\t")
    message = message.replace("KEY", K).replace("\\x00", "\x00")
    rows.append((what, recipe, int(status), message))

exchange(get(f"/api/ping?k={K}"))  # warm-up: the first request starts what stays
# A job of the object editor for the editor rows: J is its id.
SVG = (b'<?xml version="1.0" encoding="utf-8"?>\n<svg version="1.1" viewBox="0 0 20 20">\n'
       b'<style type="text/css">\n\t.st0{fill:#FF0000;}\n</style>\n'
       b'<path class="st0" d="M2,2h10v10h-10z"/>\n<path class="st0" d="M14,14h4v4h-4z"/>\n</svg>\n')
up = exchange(post(f"/api/upload-svg?name=icon.svg&k={K}", SVG))
J = json.loads(up.partition(b"\r\n\r\n")[2])["id"]
time.sleep(0.5)
before = census()

failed = 0
results = {}
def run(row):
    what, recipe, status, message = row
    results[what] = judge(exchange(eval(recipe)))
# Slow rows take their time side by side with the others.
slow_rows = [r for r in rows if r[1].startswith("slow(")]
threads = [threading.Thread(target=run, args=(r,)) for r in slow_rows]
for t in threads:
    t.start()
for r in rows:
    if r not in slow_rows:
        run(r)
for t in threads:
    t.join()
for what, recipe, status, message in rows:
    got = results[what]
    if got != (status, message):
        failed += 1
        print(f"FAILED: {what}: expected {status} {message!r}, got {got[0]} {got[1][:300]!r}")

ping = judge(exchange(get(f"/api/ping?k={K}")))
if ping != (200, '{"ok": true}'):
    failed += 1
    print(f"FAILED: the API answers afterwards: {ping}")
# Connection threads end once their replies are out; give them a moment.
for _ in range(100):
    after = census()
    if abs(after[0] - before[0]) <= 2 and abs(after[1] - before[1]) <= 2:
        break
    time.sleep(0.1)
if abs(after[0] - before[0]) > 2 or abs(after[1] - before[1]) > 2:
    failed += 1
    print(f"FAILED: threads and open files {before} before, {after} after")
print(f"{len(rows) + 2 - failed} passed, {failed} failed")
sys.exit(1 if failed else 0)
PY
check "every bad request answered as the table says" test $? -eq 0
finish
