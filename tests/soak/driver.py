#!/usr/bin/env python3
"""Long use of a running web app on 127.0.0.1, then a look at what the process kept.

The work runs in ten rounds. Each round does a tenth of the uploads (each converted, checked and
forgotten), of the GET requests (/api/jobs and /api/state on 8 connections at a time), of the
pooled editor operations, of the saves and of the connections dropped in the middle of their
body; between three rounds an idle conversion worker is killed, as a crash would. The process's memory, open files and threads after the first round are the yardstick:
growth beyond it is something kept per request. Exits 1 with one line per fault.
"""
import argparse
import http.client
import json
import os
import random
import re
import socket
import struct
import sys
import threading
import time
import zlib

PAGE = 4096
TIMEOUT = 300  # seconds one reply may take on a loaded machine before it counts as unanswered


def png(w, h, draw):
    """A real RGB PNG of w*h pixels; draw(x, y) gives each pixel's (r, g, b)."""
    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + b"".join(bytes(draw(x, y)) for x in range(w)) for y in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def disc_picture(rng):
    """A coloured disc on white, its place, size and colour drawn from rng."""
    w, h = rng.randint(32, 56), rng.randint(32, 56)
    cx, cy = rng.uniform(12, w - 12), rng.uniform(12, h - 12)
    r = rng.uniform(6, 11)
    ink = (rng.randint(0, 180), rng.randint(0, 180), rng.randint(0, 180))
    return png(w, h, lambda x, y: ink if (x - cx) ** 2 + (y - cy) ** 2 <= r * r else (255, 255, 255))


def tiles_picture():
    """Sixteen squares of sixteen colours on white: enough objects for a pooled operation."""
    inks = [(200, 30, 30), (30, 160, 40), (30, 60, 200), (220, 180, 20), (150, 40, 170),
            (20, 170, 170), (240, 120, 20), (90, 90, 90), (120, 60, 20), (250, 100, 160),
            (0, 0, 0), (100, 200, 100), (60, 20, 100), (180, 220, 250), (170, 0, 60), (0, 90, 60)]

    def draw(x, y):
        i, j = x // 24, y // 24
        if 4 <= x % 24 < 20 and 4 <= y % 24 < 20:
            return inks[4 * j + i]
        return (255, 255, 255)
    return png(96, 96, draw)


class Server:
    def __init__(self, port, token, pid):
        self.port, self.token, self.pid = port, token, pid
        self.faults = []
        self.lock = threading.Lock()
        self.count = 0

    def fault(self, text):
        with self.lock:
            if len(self.faults) < 50:
                self.faults.append(text)

    def call(self, method, path, body=None):
        """(status, parsed JSON or None) of one request; a request without reply is a fault."""
        sep = "&" if "?" in path else "?"
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=TIMEOUT)
        try:
            conn.request(method, f"{path}{sep}k={self.token}", body=body)
            r = conn.getresponse()
            data = r.read()
        except (OSError, http.client.HTTPException) as e:
            self.fault(f"{method} {path}: no reply ({e!r})")
            return None, None
        finally:
            conn.close()
        with self.lock:
            self.count += 1
        try:
            return r.status, json.loads(data)
        except ValueError:
            return r.status, None

    def json_call(self, method, path, body=None):
        """The JSON reply of a request that must give 200 and JSON."""
        status, j = self.call(method, path, body)
        if status is None:
            return None
        if status != 200 or j is None:
            self.fault(f"{method} {path}: status {status}, reply {str(j)[:200]}")
            return None
        return j

    # ------------------------------------------------------------ what the process holds
    def probe(self):
        """{rss, fds, threads, children, zombies} of the server process."""
        with open(f"/proc/{self.pid}/statm") as f:
            rss = int(f.read().split()[1]) * PAGE
        fds = len(os.listdir(f"/proc/{self.pid}/fd"))
        threads = len(os.listdir(f"/proc/{self.pid}/task"))
        states = child_states(self.pid)
        children = len(states)
        zombies = sum(st == "Z" for st in states.values())
        return {"rss": rss, "fds": fds, "threads": threads, "children": children,
                "zombies": zombies}


def child_states(pid):
    """{child pid: its state letter} of the process pid."""
    out = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid:
            out[int(entry)] = fields[0]
    return out


def child_pids(pid):
    return set(child_states(pid))


def kill_conversion_worker(srv, conversion):
    """SIGKILL to one idle conversion worker, as a crash would; returns once the app has reaped
    it, so the next upload finds its pool broken and gets a fresh one."""
    alive = sorted(conversion & child_pids(srv.pid))
    if not alive:
        srv.fault("no conversion worker left to end")
        return
    os.kill(alive[0], 9)
    for _ in range(600):
        if alive[0] not in child_pids(srv.pid):
            return
        time.sleep(0.05)
    srv.fault(f"the killed worker {alive[0]} was never reaped")


def wait_done(srv, jid, what):
    """The job's row once it is no longer queued or running."""
    for _ in range(3000):
        j = srv.json_call("GET", "/api/jobs")
        if j is None:
            return None
        row = next((r for r in j["jobs"] if r["id"] == jid), None)
        if row is None:
            srv.fault(f"{what}: job {jid} left the list")
            return None
        if row["status"] not in ("queued", "running"):
            return row
        time.sleep(0.05)
    srv.fault(f"{what}: job {jid} never finished")
    return None


def upload_one(srv, rng, n):
    name = f"soak-{n:05d}.png"
    j = srv.json_call("POST", f"/api/upload?name={name}&preset=icon", disc_picture(rng))
    if j is None:
        return
    row = wait_done(srv, j.get("id", ""), name)
    if row is None:
        return
    if row["status"] != "done" or row["paths"] < 1 or row["anchors"] < 4 or row["colors"] < 1:
        srv.fault(f"{name}: status {row['status']}, paths {row['paths']}, "
                  f"anchors {row['anchors']}, colors {row['colors']}, {row['message']!r}")
    f = srv.json_call("POST", f"/api/forget/{row['id']}")
    if f is not None and f.get("ok") is not True:
        srv.fault(f"{name}: forget refused: {f}")


def get_one(srv, n):
    path = "/api/jobs" if n % 2 == 0 else "/api/state"
    j = srv.json_call("GET", path)
    if j is not None and ("jobs" if n % 2 == 0 else "product") not in j:
        srv.fault(f"GET {path}: reply without its key: {str(j)[:200]}")


OPS = ("smooth", "straight", "shape", "auto")


def op_one(srv, editor, n):
    body = {"op": OPS[n % len(OPS)], "level": 1 + n % 3, "paths": editor["paths"],
            "w": editor["w"], "h": editor["h"]}
    j = srv.json_call("POST", f"/api/poles/{editor['id']}/op", json.dumps(body))
    if j is not None and j.get("ok") is not True:
        srv.fault(f"op {body['op']}: {str(j)[:200]}")


def save_one(srv, editor, n):
    """Every other save replaces the result (with the stamp of the last one), the others write a
    copy, which becomes a job of its own and is forgotten."""
    ids = list(editor["paths"])
    if n % 2 == 0:
        body = {"replace": True, "stamp": editor["stamp"], "deleted": [],
                "edits": {ids[n % len(ids)]: editor["paths"][ids[n % len(ids)]]}}
    else:
        body = {"name": "soak copy", "overwrite": True, "deleted": [ids[n % len(ids)]]}
    j = srv.json_call("POST", f"/api/poles/{editor['id']}/save", json.dumps(body))
    if j is None:
        return
    if j.get("ok") is not True:
        srv.fault(f"save {n}: {str(j)[:200]}")
        return
    if n % 2 == 0:
        editor["stamp"] = j["stamp"]
    else:
        f = srv.json_call("POST", f"/api/forget/{j['id']}")
        if f is not None and f.get("ok") is not True:
            srv.fault(f"save {n}: forget of the copy refused: {f}")


def drop_one(srv, editor, n):
    """A request whose body stops half-way and whose connection then closes."""
    if n % 2 == 0:
        path, total = f"/api/upload?name=dropped-{n}.png&k={srv.token}", 200000
    else:
        path, total = f"/api/poles/{editor['id']}/op?k={srv.token}", 50000
    head = (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{srv.port}\r\n"
            f"Content-Length: {total}\r\n\r\n").encode()
    try:
        with socket.create_connection(("127.0.0.1", srv.port), timeout=TIMEOUT) as s:
            s.sendall(head + b"\x89PNG" * (total // 8))
    except OSError as e:
        srv.fault(f"dropped connection {n}: could not send ({e!r})")


def run_many(count, threads, fn):
    """fn(i) for i in range(count) on `threads` threads."""
    nxt = iter(range(count))
    lock = threading.Lock()

    def worker():
        while True:
            with lock:
                i = next(nxt, None)
            if i is None:
                return
            fn(i)
    ts = [threading.Thread(target=worker) for _ in range(threads)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()


def open_editor(srv):
    """A converted job of sixteen objects, opened in the editor: {id, paths, w, h, stamp}."""
    j = srv.json_call("POST", "/api/upload?name=soak-tiles.png&preset=icon", tiles_picture())
    if j is None:
        return None
    row = wait_done(srv, j["id"], "the editor's picture")
    if row is None or row["status"] != "done":
        srv.fault(f"the editor's picture is not converted: {row}")
        return None
    s = srv.json_call("GET", f"/api/poles/{row['id']}")
    if s is None or s.get("ok") is not True:
        srv.fault(f"the editor session does not open: {str(s)[:200]}")
        return None
    paths = dict(re.findall(r'<path id="(o\d+)" d="([^"]*)"', s["svg"]))
    if len(paths) < 12:
        srv.fault(f"the editor's picture has {len(paths)} objects, fewer than a pooled request")
        return None
    return {"id": row["id"], "paths": paths, "w": s["w"], "h": s["h"], "stamp": s["stamp"]}


def settle(srv, warm, keys):
    """A probe once the values of `keys` are back within 3 of warm's (or after a minute):
    threads of finished connections and pipes take a moment to go."""
    p = srv.probe()
    for _ in range(600):
        if all(abs(p[k] - warm[k]) <= 3 for k in keys):
            break
        time.sleep(0.1)
        p = srv.probe()
    return p


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--token", required=True)
    ap.add_argument("--pid", type=int, required=True)
    ap.add_argument("--inbox", required=True)
    ap.add_argument("--uploads", type=int, required=True)
    ap.add_argument("--requests", type=int, required=True)
    ap.add_argument("--ops", type=int, required=True)
    ap.add_argument("--saves", type=int, required=True)
    ap.add_argument("--drops", type=int, required=True)
    a = ap.parse_args()
    srv = Server(a.port, a.token, a.pid)
    rng = random.Random(0)

    editor = open_editor(srv)
    if editor is None:
        print("\n".join(srv.faults))
        return 1
    # Before any operation the children are the conversion pool's workers.
    conversion = child_pids(srv.pid)
    editor_pids = set()
    rounds = 10
    warm = None
    for k in range(rounds):
        def share(total):
            return total * (k + 1) // rounds - total * k // rounds
        base_up = a.uploads * k // rounds
        base_drop = a.drops * k // rounds
        # Uploads, GETs, operations, saves and drops all at once, as a busy page would.
        jobs = [
            threading.Thread(target=run_many, args=(share(a.uploads), 4,
                                                    lambda i: upload_one(srv, rng, base_up + i))),
            threading.Thread(target=run_many, args=(share(a.requests), 8,
                                                    lambda i: get_one(srv, i))),
            threading.Thread(target=run_many, args=(share(a.ops), 2,
                                                    lambda i: op_one(srv, editor, i))),
            threading.Thread(target=run_many, args=(share(a.drops), 2,
                                                    lambda i: drop_one(srv, editor, base_drop + i))),
        ]
        for t in jobs:
            t.start()
        for t in jobs:
            t.join()
        # Saves change the editor's file: one at a time, after the round's operations.
        base_save = a.saves * k // rounds
        run_many(share(a.saves), 1, lambda i: save_one(srv, editor, base_save + i))
        if k == 0:
            editor_pids = child_pids(srv.pid) - conversion
        else:
            conversion = child_pids(srv.pid) - editor_pids
        if k in (2, 5, 8) and a.uploads:
            # A conversion worker that crashes between jobs: its broken pool must be given back
            # whole (pipes, thread, process) and the next uploads converted by a fresh one.
            kill_conversion_worker(srv, conversion)
        if k == 0:
            warm = srv.probe()
            print(f"after the first tenth: {warm}", flush=True)
        else:
            p = srv.probe()
            print(f"after round {k + 1}: rss {p['rss'] >> 20} MiB, fds {p['fds']}, "
                  f"threads {p['threads']}", flush=True)
    final = settle(srv, warm, ("fds", "threads"))
    print(f"at the end: {final}, {srv.count} requests answered", flush=True)

    limit = warm["rss"] * 1.10 + 32 * 2 ** 20
    if final["rss"] > limit:
        srv.fault(f"memory grew: {final['rss']} bytes, more than {int(limit)}")
    for key in ("fds", "threads"):
        if abs(final[key] - warm[key]) > 3:
            srv.fault(f"{key}: {final[key]} at the end, {warm[key]} after the first tenth")
    st = srv.json_call("GET", "/api/state")
    editor_workers = max(1, min(16, (os.cpu_count() or 3) - 1))
    if st is not None and final["children"] != st["workers"] + editor_workers:
        srv.fault(f"children: {final['children']}, the pools have "
                  f"{st['workers']} + {editor_workers}")
    if final["zombies"]:
        srv.fault(f"{final['zombies']} zombie children")

    srv.json_call("POST", f"/api/forget/{editor['id']}")
    j = srv.json_call("GET", "/api/jobs")
    if j is not None and j["jobs"]:
        srv.fault(f"jobs left in the list: {[r['name'] for r in j['jobs']]}")
    left = os.listdir(a.inbox) if os.path.isdir(a.inbox) else []
    if left:
        srv.fault(f"left in the inbox: {left[:10]}")
    if srv.faults:
        print("\n".join("FAULT: " + f for f in srv.faults))
        return 1
    print("soak: no fault")
    return 0


if __name__ == "__main__":
    sys.exit(main())
