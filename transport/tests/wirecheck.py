#!/usr/bin/env python3
"""Cross-check of the ZLTP v3 packet format: an encoder and decoder of our own, written from
the format's description (header, options, handshake body, ACK body), against the library's
writers and readers driven through zltp_wirecheck. Random headers, options, ACK bodies and
handshake bodies go both ways; mangled datagrams must be accepted or refused alike.

Usage: wirecheck.py <path of zltp_wirecheck> [seed]
"""
import random
import struct
import subprocess
import sys

MAX_OPTIONS = 40
TYPES_SENT = (1, 2, 3, 4, 5, 6)


# ---- Header ---------------------------------------------------------------------------------

def delay_encode(ms):
    for k in range(4):
        if ms < 64 * 4 ** k:
            return (k << 6) | (ms // 4 ** k)
    return 0xFF


def delay_decode(byte):
    return 4 ** (byte >> 6) * (byte & 63)


def seq_offset(a, b):
    d = (a - b) & 0xFFFFFFFF
    if d >= 0x80000000:
        d -= 1 << 32
    if -32766 <= d < 32767:
        return d
    d = (d + 0x80000000) & 0xFFFFFFFF
    return d - (1 << 32) if d >= 0x80000000 else d


def anc_option(length_xor, base, members):
    value = struct.pack(">HI", length_xor, base)
    for m in members:
        value += struct.pack(">H", seq_offset(m, base) & 0xFFFF)
    return bytes([1, len(value)]) + value


def encode_header(h):
    """h: dict of header fields; returns the datagram."""
    options = b""
    if h["type"] == 4 and h["anc"] is not None:
        option = anc_option(*h["anc"])
        if len(option) <= MAX_OPTIONS:
            options = option
    b0 = 0xC0 | (0x20 if h["probe"] else 0) | (0x08 if h["ext"] else 0)
    b1 = (0x80 if h["echo"] else 0) | h["type"]
    head = struct.pack(">BBHIIIBBHH", b0, b1, h["ackEcho"], h["seqno"], h["timestamp"],
                       h["sessionId"], len(options), delay_encode(h["delayMs"]), h["pathSeq"],
                       len(h["body"]))
    if h["ext"]:
        head += struct.pack(">BBIB3x", h["chan"], 0, h["stream"], h["via"])
    else:
        head += b"\0\0"
    return head + options + h["body"]


def parse(d):
    """Returns ("err",) or ("ok", fields...) in the tool's order."""
    if len(d) < 24 or d[0] >> 6 != 3:
        return ("err",)
    ext = (d[0] >> 3) & 1
    typ = d[1] & 0x0F
    reserved = (d[1] >> 4) & 7
    echo = d[1] >> 7
    ack_echo, seqno, ts, sid = struct.unpack(">HIII", d[2:16])
    opt_len = d[16]
    send_delay = delay_decode(d[17])
    path_seq = struct.unpack(">H", d[18:20])[0]
    if opt_len > 40:
        return ("err",)
    hlen = 32 if ext else 24
    if len(d) < hlen + opt_len:
        return ("err",)
    if ext:
        chan, stream, via = d[22], struct.unpack(">I", d[24:28])[0], d[28]
    else:
        chan, stream, via = 0, seqno, 0
    if chan > 64 or via > 64 or typ >= 7:
        return ("err",)
    options = []
    area = d[hlen:hlen + opt_len]
    i = 0
    while i < len(area):
        if i + 2 > len(area) or i + 2 + area[i + 1] > len(area):
            break
        t, length = area[i], area[i + 1]
        value = area[i + 2:i + 2 + length]
        if t == 1 and length >= 6 and len(options) < 4:
            lx, base = struct.unpack(">HI", value[:6])
            n = min((length - 6) // 2, 32)
            members = [(struct.unpack(">H", value[6 + 2 * j:8 + 2 * j])[0] + base) & 0x7FFFFFFF
                       for j in range(n)]
            options.append([lx, base] + members)
        i += 2 + length
    payload = d[hlen + opt_len:]
    opts = ";".join(",".join(str(x) for x in o) for o in options) or "-"
    return ("ok", typ, reserved, echo, ack_echo, seqno, ts, sid, opt_len, send_delay, path_seq,
            ext, chan, stream, via, payload.hex() or "-", opts)


def random_header(r):
    typ = r.choice(TYPES_SENT)
    ext = r.randint(0, 1)
    anc = None
    if typ == 4:
        base = r.randrange(0x80000000)
        n = r.randint(1, 18)
        members = [(base + r.randint(0, 40)) & 0x7FFFFFFF for _ in range(n)]
        members[0] = base
        anc = (r.randrange(0x10000), base, members)
    return {
        "type": typ, "ext": ext, "probe": r.randint(0, 1), "echo": r.randint(0, 1),
        "ackEcho": r.randrange(0x10000), "seqno": r.randrange(1 << 32),
        "timestamp": r.randrange(1 << 31), "sessionId": r.randrange(1 << 32),
        "delayMs": r.choice([0, 1, 63, 64, 255, 256, 1023, 1024, 4095, 4096, r.randrange(5000)]),
        "pathSeq": r.randrange(0x10000), "chan": r.randint(0, 64) if ext else 0,
        "stream": r.randrange(1 << 32) if ext else 0, "via": r.randint(0, 64) if ext else 0,
        "body": bytes(r.randrange(256) for _ in range(r.choice([0, 1, 3, 64, r.randint(0, 1400)]))),
        "anc": anc,
    }


def header_request(h):
    anc = "-"
    if h["anc"] is not None:
        lx, base, members = h["anc"]
        anc = ",".join(str(x) for x in [lx, base] + members)
    return "HDR %d %d %d %d %d %d %d %d %d %d %d %d %d %s %s" % (
        h["type"], h["ext"], h["probe"], h["echo"], h["ackEcho"], h["seqno"], h["timestamp"],
        h["sessionId"], h["delayMs"], h["pathSeq"], h["chan"], h["stream"], h["via"],
        h["body"].hex() or "-", anc)


def mangle(r, d):
    d = bytearray(d)
    for _ in range(r.randint(1, 4)):
        choice = r.randrange(6)
        if choice == 0 and d:
            d[r.randrange(len(d))] = r.randrange(256)
        elif choice == 1:
            d = d[:r.randint(0, len(d))]
        elif choice == 2 and len(d) > 16:
            d[16] = r.choice([0, 1, 2, 7, 8, 16, 39, 40, 41, 255])
        elif choice == 3 and d:
            d[0] = (d[0] & 0x3F) | (r.randrange(4) << 6) | r.choice([0, 0x08])
        elif choice == 4 and len(d) > 28:
            d[r.choice([22, 28])] = r.choice([63, 64, 65, 255])
        elif choice == 5 and len(d) > 1:
            d[1] = (d[1] & 0xF0) | r.randrange(16)
    return bytes(d)


# ---- Handshake body -------------------------------------------------------------------------

def handshake_write(text):
    body = b""
    if 0 < len(text) <= 255:
        body = bytes([1, len(text)]) + text
    return struct.pack(">HH", 4 + len(body), 0) + body


def handshake_read(body):
    if len(body) < 4:
        return "err -500"
    end = min(struct.unpack(">H", body[:2])[0], len(body))
    text = b""
    i = 4
    while i + 2 <= end:
        t, length = body[i], body[i + 1]
        if i + 2 + length > end:
            break
        if t == 1:
            text = body[i + 2:i + 2 + length][:512]
        i += 2 + length
    return "ok " + (text.hex() or "-")


# ---- ACK body -------------------------------------------------------------------------------

def ack_write(ack):
    body = struct.pack(">HHI", ack["serial"], 0, ack["ordered"])
    for block in ack["blocks"]:
        if block[0] == "B":
            _, base, bits, raw = block
            n = (bits - 1) // 8 + 1
            data = bytearray(raw[:n])
            data[-1] &= 0xFF >> (8 * n - bits)
            body += struct.pack(">BBHIB", 2, 0, 5 + n, base, bits - 8 * (n - 1)) + bytes(data)
        elif block[0] == "R":
            _, chan, *f = block
            body += struct.pack(">BBH", 1, chan, 28) + struct.pack(">HHIIHHHHII", *f)
        else:
            _, chan, ranges = block
            words = b""
            for first, last in ranges:
                if first == last:
                    words += struct.pack(">I", first & 0x7FFFFFFF)
                else:
                    words += struct.pack(">II", first | 0x80000000, last | 0x80000000)
            body += struct.pack(">BBH", 0, chan, len(words)) + words
    return body


def ack_read(body):
    if len(body) < 8:
        return "nohead"
    serial, _, ordered = struct.unpack(">HHI", body[:8])
    out = "head %d %d" % (serial, ordered)
    i = 8
    while i + 4 <= len(body):
        typ, chan, length = struct.unpack(">BBH", body[i:i + 4])
        if length > len(body) - i - 4:
            break
        c = body[i + 4:i + 4 + length]
        i += 4 + length
        if typ == 2:
            if length < 6 or length - 5 > 32 or not 1 <= c[4] <= 8:
                out += " S 2 %d" % chan
                continue
            bits = (length - 5) * 8 - (8 - c[4])
            out += " B %d %d %s" % (struct.unpack(">I", c[:4])[0], bits, c[5:].hex())
        elif typ == 1:
            if length < 28:
                out += " S 1 %d" % chan
                continue
            out += " R %d " % chan + " ".join(str(x) for x in struct.unpack(">HHIIHHHHII", c[:28]))
        elif typ == 0:
            words = [struct.unpack(">I", c[4 * k:4 * k + 4])[0] for k in range(length // 4)]
            ranges = []
            k = 0
            while k < len(words):
                if words[k] & 0x80000000:
                    if k + 1 >= len(words):
                        break
                    ranges.append((words[k] & 0x7FFFFFFF, words[k + 1] & 0x7FFFFFFF))
                    k += 2
                else:
                    ranges.append((words[k], words[k]))
                    k += 1
            out += " L %d " % chan + (",".join("%d-%d" % rg for rg in ranges) or "-")
        else:
            out += " U %d %d" % (typ, chan)
    return out


def random_ack(r):
    blocks = []
    if r.random() < 0.7:
        bits = r.randint(1, 256)
        blocks.append(("B", r.randrange(0x80000000), bits,
                       bytes(r.randrange(256) for _ in range(32))))
    channels = r.randint(0, 8)
    for chan in range(channels):
        blocks.append(("R", chan, r.randrange(0x10000), 0, r.randrange(1 << 32), r.randrange(1 << 32),
                       r.randrange(0x10000), r.randrange(0x10000), r.randrange(64),
                       r.randrange(0x10000), r.randrange(1 << 32), r.randrange(1 << 32)))
    for chan in range(channels):
        if r.random() < 0.5:
            ranges = []
            for _ in range(r.randint(0, 6)):
                first = r.randrange(0x80000000)
                last = first if r.random() < 0.4 else (first + r.randint(1, 100)) & 0x7FFFFFFF
                ranges.append((first, last))
            blocks.append(("L", chan, ranges))
    return {"serial": r.randrange(0x10000), "ordered": r.randrange(1 << 32), "blocks": blocks}


def ack_request(ack):
    parts = ["ACKW %d %d" % (ack["serial"], ack["ordered"])]
    for block in ack["blocks"]:
        if block[0] == "B":
            parts.append("B %d %d %s" % (block[1], block[2], block[3].hex()))
        elif block[0] == "R":
            parts.append("R " + " ".join(str(x) for x in block[1:]))
        else:
            parts.append("L %d %s" % (block[1], ",".join("%d-%d" % rg for rg in block[2]) or "-"))
    return " ".join(parts)


# ---- Driver ---------------------------------------------------------------------------------

def main():
    tool = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 28110
    r = random.Random(seed)
    requests, expected, what = [], [], []

    def ask(request, answer, label):
        requests.append(request)
        expected.append(answer)
        what.append(label)

    for n in range(1500):
        h = random_header(r)
        datagram = encode_header(h)
        ask(header_request(h), datagram.hex(), "write header %d" % n)
        ask("PARSE " + datagram.hex(), " ".join(str(x) for x in parse(datagram)),
            "parse header %d" % n)
        bad = mangle(r, datagram)
        got = parse(bad)
        ask("PARSE " + (bad.hex() or "-"), " ".join(str(x) for x in got) if got[0] == "ok" else None,
            "parse mangled %d" % n)
    for n in range(300):
        garbage = bytes(r.randrange(256) for _ in range(r.randint(0, 80)))
        got = parse(garbage)
        ask("PARSE " + (garbage.hex() or "-"), " ".join(str(x) for x in got) if got[0] == "ok" else None,
            "parse garbage %d" % n)

    for n in range(600):
        ack = random_ack(r)
        body = ack_write(ack)
        ask(ack_request(ack), body.hex() if len(body) <= 1400 else "refused", "write ack %d" % n)
        ask("ACKR " + body.hex(), ack_read(body), "read ack %d" % n)
        bad = bytearray(body)
        for _ in range(r.randint(1, 3)):
            if bad and r.random() < 0.7:
                bad[r.randrange(len(bad))] = r.randrange(256)
            else:
                bad = bad[:r.randint(0, len(bad))]
        ask("ACKR " + (bytes(bad).hex() or "-"), ack_read(bytes(bad)), "read mangled ack %d" % n)

    for n in range(300):
        text = bytes(r.randrange(256) for _ in range(r.choice([0, 1, 2, 255, 256, r.randint(0, 300)])))
        body = handshake_write(text)
        ask("HSW " + (text.hex() or "-"), body.hex(), "write handshake %d" % n)
        ask("HSR " + body.hex(), handshake_read(body), "read handshake %d" % n)
        bad = bytearray(body)
        for _ in range(r.randint(1, 3)):
            if bad and r.random() < 0.6:
                bad[r.randrange(min(len(bad), 8))] = r.randrange(256)
            else:
                bad = bad[:r.randint(0, len(bad))]
        ask("HSR " + (bytes(bad).hex() or "-"), handshake_read(bytes(bad)), "read mangled handshake %d" % n)

    run = subprocess.run([tool], input="\n".join(requests) + "\n", capture_output=True, text=True)
    if run.returncode != 0:
        print("zltp_wirecheck exited with %d: %s" % (run.returncode, run.stderr))
        return 1
    answers = run.stdout.split("\n")
    failures = 0
    for request, want, got, label in zip(requests, expected, answers, what):
        if want is None:
            ok = got.startswith("err ")
        else:
            ok = got == want
        if not ok:
            failures += 1
            if failures <= 10:
                print("MISMATCH %s\n  request: %s\n  library: %s\n  ours:    %s"
                      % (label, request[:300], got[:300], want if want else "a refusal"))
    print("%d checks, %d mismatches (seed %d)" % (len(requests), failures, seed))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
