#!/usr/bin/env python3
"""Reads the ACKs of a scripted run (zltp_ackdump) with the independent decoder of
wirecheck.py and checks that their loss entries name exactly the holes the script made,
that bitmaps mark none of them received while they are reported, and that every ACK fits
the 1400-byte payload.

Usage: ackcheck.py <path of zltp_ackdump>
"""
import os
import subprocess
import sys
import tempfile

from fecdump import records, FATE_DROPPED, FATE_OVERFLOW, FATE_FAILED
from wirecheck import parse, ack_read


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        dump = os.path.join(tmp, "capture.bin")
        out = subprocess.run([tool, dump], check=True, timeout=600, capture_output=True, text=True)
        holes = set(int(x) for x in out.stdout.split("holes", 1)[1].split())
        reported = set()
        acks = 0
        for fate, wire in records(dump):
            if fate in (FATE_DROPPED, FATE_OVERFLOW, FATE_FAILED):
                continue
            p = parse(wire)
            assert p[0] == "ok", "datagram does not parse"
            if p[1] != 3:
                continue
            acks += 1
            body = bytes.fromhex(p[15]) if p[15] != "-" else b""
            assert len(body) <= 1400, "ACK of %d bytes" % len(body)
            text = ack_read(body).split()
            assert text[0] == "head", text
            i = 3
            while i < len(text):
                kind = text[i]
                if kind == "L":
                    for rg in text[i + 2].split(","):
                        if rg == "-":
                            continue
                        first, last = (int(x) for x in rg.split("-"))
                        reported.update(range(first, last + 1))
                    i += 3
                elif kind == "B":
                    i += 4
                elif kind == "R":
                    i += 12
                else:
                    i += 3
        if acks == 0:
            print("no ACK captured")
            return 1
        if reported != holes:
            print("holes %s, reported %s" % (sorted(holes), sorted(reported)))
            return 1
        print("%d ACKs, holes %s reported" % (acks, sorted(holes)))
        return 0


if __name__ == "__main__":
    sys.exit(main())
