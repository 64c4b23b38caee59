#!/usr/bin/env python3
"""Checks a capture of the library's send path (zltp_fecdump: two channels, FEC with k 6,
16 probe packets per channel, extended header) with a decoder of our own: every repair
packet is the XOR of its members as they were sent, pathSeq rises by one per datagram on
each channel, and the probe bit is on exactly the first 16 datagrams of each channel.

Usage: fecdump.py <path of zltp_fecdump>
"""
import os
import struct
import subprocess
import sys
import tempfile

from wirecheck import parse

FATE_DROPPED, FATE_OVERFLOW, FATE_FAILED = 1, 4, 5


def records(path):
    with open(path, "rb") as f:
        blob = f.read()
    i = 0
    while i < len(blob):
        length, fate, ordinal, time = struct.unpack("<IBIQ", blob[i:i + 17])
        yield fate, blob[i + 17:i + 17 + length]
        i += 17 + length


def xor_into(acc, body):
    if len(body) > len(acc):
        acc.extend(bytes(len(body) - len(acc)))
    for j, b in enumerate(body):
        acc[j] ^= b


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        dump = os.path.join(tmp, "capture.bin")
        subprocess.run([tool, dump], check=True, timeout=600)
        data, repairs = {}, []
        path_seq, probes = {}, {}
        failures = 0
        count = 0
        for fate, wire in records(dump):
            if fate in (FATE_DROPPED, FATE_OVERFLOW, FATE_FAILED):
                continue
            count += 1
            p = parse(wire)
            assert p[0] == "ok", "datagram does not parse"
            (typ, _res, _echo, _ae, seqno, ts, _sid, _olen, _delay, pseq, ext, chan, stream, via,
             payload, opts) = p[1:]
            body = b"" if payload == "-" else bytes.fromhex(payload)
            assert ext == 1
            if via in path_seq and pseq != (path_seq[via] + 1) & 0xFFFF:
                print("pathSeq of channel %d: %d after %d" % (via, pseq, path_seq[via]))
                failures += 1
            path_seq[via] = pseq
            n = probes.setdefault(via, [0, 0])
            n[1] += 1
            if wire[0] & 0x20:
                n[0] += 1
                if n[1] > 16:
                    print("probe bit on datagram %d of channel %d" % (n[1], via))
                    failures += 1
            if typ == 1:
                data[stream] = (seqno, ts, chan, body)
            elif typ == 4:
                repairs.append((seqno, stream, chan, ts, body, opts))
        for via, (bits, total) in probes.items():
            if bits != 16:
                print("channel %d: %d probe bits" % (via, bits))
                failures += 1
        checked = 0
        for seqno, stream, chan, ts, body, opts in repairs:
            assert opts != "-", "repair packet without its member list"
            fields = [int(x) for x in opts.split(",")]
            length_xor, members = fields[0], fields[2:]
            if any(m not in data for m in members):
                continue
            acc, s, st, c, t, lx = bytearray(), 0, 0, 0, 0, 0
            for m in members:
                mseq, mts, mchan, mbody = data[m]
                xor_into(acc, mbody)
                s, st, c, t, lx = s ^ mseq, st ^ m, c ^ mchan, t ^ mts, lx ^ len(mbody)
            if (bytes(acc), s, st, c, t, lx) != (body, seqno, stream, chan, ts, length_xor):
                print("repair of %s is not the XOR of its members" % members)
                failures += 1
            checked += 1
        print("%d datagrams, %d data, %d repairs checked" % (count, len(data), checked))
        if len(data) != 20000 or checked < 1000:
            print("too few packets to check")
            failures += 1
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
