#!/usr/bin/env python3
"""Two-process runs of zltp-peer: a transport stream made by ffmpeg goes from a server
process to a client process over loopback (directly, after a pull request, enciphered, and
through netrelay's lossy path) and must arrive byte for byte.

usage: zltp_peer_test.py ZLTP_PEER [NETRELAY]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

PEER = None
RELAY = None
TMP = None
TS = None


def word(record, n):
    """Word n of a ChannelStats record as written by zltp-peer (words 16-51)."""
    return record[n - 16]


class Procs:
    """Processes killed on teardown, whatever happened."""

    def __init__(self):
        self.procs = []

    def start(self, args, **kw):
        p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
        self.procs.append(p)
        return p

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()


def first_line(proc, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        line = proc.stdout.readline()
        if line:
            return line.strip()
        if proc.poll() is not None:
            break
    raise AssertionError("no line from %s: %s" % (proc.args, proc.stderr.read()))


class TwoProcessTest(unittest.TestCase):
    def setUp(self):
        self.p = Procs()

    def tearDown(self):
        self.p.close()

    def server(self, extra=(), binds=("127.0.0.1",)):
        args = [PEER, "server", "--from-file", TS, "--rate", "3000000",
                "--stats", os.path.join(TMP, "server.json")]
        for b in binds:
            args += ["--bind", b]
        proc = self.p.start(args + list(extra))
        line = first_line(proc)
        self.assertTrue(line.startswith("ports "), line)
        return proc, [int(x) for x in line.split()[1:]]

    def client(self, peers, out, extra=(), pull=False):
        args = [PEER, "client", "--to-file", out, "--stats", os.path.join(TMP, "client.json"),
                "--connect-timeout-ms", "3000"]
        for peer in peers:
            args += ["--peer", peer]
        if pull:
            args.append("--pull")
        return self.p.start(args + list(extra))

    def same(self, out):
        self.assertEqual(subprocess.call(["cmp", TS, out]), 0, "the stream differs")
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type",
                                "-of", "csv=p=0", out], capture_output=True, text=True)
        self.assertEqual(probe.returncode, 0, probe.stderr)
        self.assertIn("video", probe.stdout)

    def run_pair(self, server_extra=(), client_extra=(), pull=False):
        out = os.path.join(TMP, "out.ts")
        if pull:
            tcp = free_tcp_port()
            server, ports = self.server(list(server_extra) + ["--pull-port", str(tcp)])
            peers = ["127.0.0.1:%d" % tcp]
        else:
            server, ports = self.server(server_extra)
            peers = ["127.0.0.1:%d" % ports[0]]
        client = self.client(peers, out, client_extra, pull)
        self.assertEqual(client.wait(120), 0, client.stdout.read() + client.stderr.read())
        self.assertEqual(server.wait(30), 0, server.stderr.read())
        self.same(out)

    def test_plain_and_pulled(self):
        self.run_pair()
        self.run_pair(pull=True)

    def test_enciphered(self):
        for mode in ("1", "2"):
            secret = ["--encryption", mode, "--passphrase", "s3cret"]
            self.run_pair(secret, secret)

    def test_wrong_passphrase_delivers_nothing(self):
        out = os.path.join(TMP, "wrong.ts")
        server, ports = self.server(["--encryption", "1", "--passphrase", "right"])
        client = self.client(["127.0.0.1:%d" % ports[0]], out,
                             ["--encryption", "1", "--passphrase", "wrong"])
        self.assertEqual(client.wait(60), 3)
        self.assertIn("connect: -482", client.stdout.read())
        self.assertFalse(os.path.exists(out) and os.path.getsize(out) > 0)

    @unittest.skipUnless(os.environ.get("ZLTP_RELAY", "1") == "1", "relay runs off")
    def test_through_a_lossy_relay(self):
        if not RELAY:
            self.skipTest("netrelay not built")
        server, ports = self.server()
        relay = self.p.start([RELAY, "--to", str(ports[0]), "--loss", "0.05", "--delay-ms", "10",
                              "--seed", "7", "--json", os.path.join(TMP, "relay.json")])
        line = first_line(relay)
        self.assertTrue(line.startswith("listening "), line)
        out = os.path.join(TMP, "relayed.ts")
        client = self.client(["127.0.0.1:%s" % line.split()[1]], out)
        self.assertEqual(client.wait(180), 0, client.stderr.read())
        self.assertEqual(server.wait(30), 0, server.stderr.read())
        relay.terminate()
        relay.wait(10)
        self.same(out)
        with open(os.path.join(TMP, "client.json")) as f:
            client_stats = json.load(f)
        with open(os.path.join(TMP, "server.json")) as f:
            server_stats = json.load(f)
        with open(os.path.join(TMP, "relay.json")) as f:
            relay_counts = json.load(f)
        sys.stderr.write("client %s\nserver %s\nrelay %s\n" % (client_stats["sum"][:24],
                                                                server_stats["sum"][:24], relay_counts))
        # Round trips over 10 ms each way, seen by the receiver's and the sender's own measures.
        self.assertTrue(20 <= word(client_stats["sum"], 16) <= 120, word(client_stats["sum"], 16))
        self.assertTrue(20 <= word(server_stats["sum"], 34) <= 120, word(server_stats["sum"], 34))
        # The relay's drops were seen as gaps and repaired by resends.
        self.assertGreater(relay_counts["down"]["lost"], 0)
        self.assertGreater(word(client_stats["sum"], 32), 0)
        self.assertGreater(server_stats["retransmissions"], 0)


def free_tcp_port():
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    global PEER, RELAY, TMP, TS
    PEER = sys.argv[1]
    RELAY = sys.argv[2] if len(sys.argv) > 2 and os.path.exists(sys.argv[2]) else None
    if not shutil.which("ffmpeg") or not shutil.which("ffprobe"):
        print("ffmpeg missing: skipped")
        return 0
    TMP = tempfile.mkdtemp(prefix="zltp-peer-")
    try:
        TS = os.path.join(TMP, "in.ts")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "10",
                        "-c:v", "mpeg2video", "-b:v", "1M", "-c:a", "mp2", "-f", "mpegts", TS],
                       check=True)
        suite = unittest.TestLoader().loadTestsFromTestCase(TwoProcessTest)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        return 0 if result.wasSuccessful() else 1
    finally:
        shutil.rmtree(TMP, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
