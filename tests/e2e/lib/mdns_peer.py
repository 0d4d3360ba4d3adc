#!/usr/bin/env python3
"""A second mDNS party for the phone link's namespace test, run inside the phone's namespace.

  mdns_peer.py query IFACE_IP NAME TYPE [SECONDS]   ask once from a port of its own (so only the
                                                    replies to this question come back), print
                                                    every answer record of them
  mdns_peer.py hold IFACE_IP NAME TYPE DATA         answer for NAME until killed ("ready" once up)

TYPE is PTR, SRV or A. For hold, DATA is "port target" (SRV) or an address (A). Printed records:
"name TYPE data" with names in lower case without the final dot.
"""
import socket
import struct
import sys
import time

GROUP = "224.0.0.251"
TYPES = {"A": 1, "PTR": 12, "TXT": 16, "SRV": 33, "ANY": 255}
NAMES = {v: k for k, v in TYPES.items()}


def encode_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        raw = label.encode()
        out += bytes([len(raw)]) + raw
    return out + b"\0"


def decode_name(pkt, at):
    labels, jumped, end = [], False, at
    for _ in range(128):
        n = pkt[at]
        if n & 0xC0 == 0xC0:
            if not jumped:
                end = at + 2
            at, jumped = ((n & 0x3F) << 8) | pkt[at + 1], True
            continue
        if n == 0:
            return ".".join(labels).lower(), (end if jumped else at + 1)
        labels.append(pkt[at + 1:at + 1 + n].decode(errors="replace"))
        at += 1 + n
    raise ValueError("name loop")


def parse(pkt):
    """(is_response, questions [(name, type)], records [(name, type, data)])"""
    _, flags, qd, an, ns, ar = struct.unpack(">6H", pkt[:12])
    at, questions, records = 12, [], []
    for _ in range(qd):
        name, at = decode_name(pkt, at)
        qtype, _ = struct.unpack(">HH", pkt[at:at + 4])
        at += 4
        questions.append((name, qtype))
    for _ in range(an + ns + ar):
        name, at = decode_name(pkt, at)
        rtype, _, ttl, rdlen = struct.unpack(">HHIH", pkt[at:at + 10])
        at += 10
        rd = pkt[at:at + rdlen]
        if rtype == 1:
            data = socket.inet_ntoa(rd)
        elif rtype == 12:
            data = decode_name(pkt, at)[0]
        elif rtype == 33:
            data = "%d %s" % (struct.unpack(">H", rd[4:6])[0], decode_name(pkt, at + 6)[0])
        else:
            data = rd.hex()
        records.append((name, rtype, data, ttl))
        at += rdlen
    return bool(flags & 0x8000), questions, records


def record(name, rtype, data, ttl=120):
    if rtype == 1:
        rd = socket.inet_aton(data)
    elif rtype == 12:
        rd = encode_name(data)
    else:
        port, target = data.split(" ", 1)
        rd = struct.pack(">HHH", 0, 0, int(port)) + encode_name(target)
    return encode_name(name) + struct.pack(">HHIH", rtype, 0x8001, ttl, len(rd)) + rd


def open_socket(iface, listen):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if listen:  # a responder: the mDNS port and group
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("0.0.0.0", 5353))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     socket.inet_aton(GROUP) + socket.inet_aton(iface))
    else:  # a one-shot asker: announcements never reach this port, only replies to it
        s.bind((iface, 0))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(iface))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    return s


def main():
    mode, iface, name, rtype = sys.argv[1], sys.argv[2], sys.argv[3].lower().rstrip("."), TYPES[sys.argv[4]]
    s = open_socket(iface, mode == "hold")
    if mode == "query":
        seconds = float(sys.argv[5]) if len(sys.argv) > 5 else 3.0
        q = struct.pack(">6H", 0x4E56, 0, 1, 0, 0, 0) + encode_name(name) + struct.pack(">HH", rtype, 1)
        s.sendto(q, (GROUP, 5353))
        end, seen = time.time() + seconds, set()
        while time.time() < end:
            s.settimeout(max(0.05, end - time.time()))
            try:
                pkt, _ = s.recvfrom(9000)
            except socket.timeout:
                break
            try:
                response, _, records = parse(pkt)
            except (ValueError, IndexError, struct.error):
                continue
            if struct.unpack(">H", pkt[:2])[0] != 0x4E56:
                continue
            for rname, rt, data, ttl in records if response else []:
                line = "%s %s %s" % (rname, NAMES.get(rt, rt), data)
                if line not in seen and ttl > 0:
                    seen.add(line)
                    print(line, flush=True)
        return
    data = sys.argv[5]
    answer = struct.pack(">6H", 0, 0x8400, 0, 1, 0, 0) + record(name, rtype, data)
    print("ready", flush=True)
    while True:
        pkt, _ = s.recvfrom(9000)
        try:
            response, questions, _ = parse(pkt)
        except (ValueError, IndexError, struct.error):
            continue
        if not response and any(q == name and t in (rtype, 255) for q, t in questions):
            s.sendto(answer, (GROUP, 5353))


if __name__ == "__main__":
    main()
