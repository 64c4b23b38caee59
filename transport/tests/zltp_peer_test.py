#!/usr/bin/env python3
"""Two-process runs of zltp-peer: a transport stream made by ffmpeg goes from a server
process to a client process over loopback (directly, after a pull request, enciphered,
through netrelay's lossy path, and over two paths of which one or both die) and must arrive
byte for byte.

A client port bound to a device (SO_BINDTODEVICE) is run on a veth pair inside network
namespaces the test makes for itself (skipped where the system refuses them); the machine's
own interfaces are never touched.

usage: zltp_peer_test.py ZLTP_PEER [NETRELAY]
       zltp_peer_test.py --netns-run ZLTP_PEER TS DIR   (inside "unshare -n": the veth runs)
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

PEER = None
RELAY = None
TMP = None
TS = None
# Upper bounds of times are tight only on a quiet machine (KESTREL_TIMING_TESTS=1); otherwise
# they only catch a wrong unit, as a loaded two-core run under sanitizers stretches a round trip.
TIMING = os.environ.get("KESTREL_TIMING_TESTS") == "1"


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


def down_drops(path):
    """pathSeqs of the server-to-client datagrams in netrelay's drop dump (clear headers)."""
    seqs = []
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at + 4 <= len(data):
        direction, _cause, length = struct.unpack_from("<BBH", data, at)
        datagram = data[at + 4:at + 4 + length]
        at += 4 + length
        if direction == 1 and len(datagram) >= 20:
            seqs.append(datagram[18] << 8 | datagram[19])
    return seqs


def read_json(path):
    with open(path) as f:
        return json.load(f)


def wait_for(condition, timeout):
    end = time.time() + timeout
    while time.time() < end:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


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

    def same(self, out, context=""):
        self.assertEqual(subprocess.call(["cmp", TS, out]), 0, "the stream differs " + context)
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type",
                                "-of", "csv=p=0", out], capture_output=True, text=True)
        self.assertEqual(probe.returncode, 0, probe.stderr)
        self.assertIn("video", probe.stdout)

    def relay(self, port, address="127.0.0.1", extra=()):
        """A netrelay in front of a server port; the process and the port it listens on."""
        proc = self.p.start([RELAY, "--to", str(port), "--to-addr", address] + list(extra))
        line = first_line(proc)
        self.assertTrue(line.startswith("listening "), line)
        return proc, int(line.split()[1])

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
        said = client.stdout.read()
        self.assertEqual(server.wait(30), 0, server.stderr.read())
        with open(os.path.join(TMP, "client.json")) as f:
            self.same(out, "(client: %r, words 16-39 %s)" % (said, json.load(f)["sum"][:24]))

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
        dump = os.path.join(TMP, "drops.bin")
        relay, port = self.relay(ports[0], extra=["--loss", "0.05", "--delay-ms", "10", "--seed", "7",
                                                  "--json", os.path.join(TMP, "relay.json"),
                                                  "--drop-dump", dump])
        out = os.path.join(TMP, "relayed.ts")
        client = self.client(["127.0.0.1:%d" % port], out)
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
        # The sender's takes off the receiver's holding time, which travels in the header's
        # coarse delay encoding: it may come out a millisecond or two under the path's 20.
        rtt_max = 120 if TIMING else 1000
        self.assertTrue(20 <= word(client_stats["sum"], 16) <= rtt_max, word(client_stats["sum"], 16))
        self.assertTrue(18 <= word(server_stats["sum"], 34) <= rtt_max, word(server_stats["sum"], 34))
        # Every datagram the path lost between the first and the last one the client counted
        # is one gap: the relay's drawn drops up to the client's last pathSeq (less those
        # before its first datagram), and what the kernel dropped at the relay's and the
        # client's sockets when a buffer overflowed.
        last = client_stats["lastPathSeqs"][0]
        drawn = sum(1 for seq in down_drops(dump) if seq <= last) - relay_counts["down"]["lostBefore"]
        self.assertGreater(drawn, 0)
        self.assertEqual(word(client_stats["sum"], 32),
                         drawn + relay_counts["down"]["kernelDrops"] + client_stats["socketDrops"],
                         "drawn %d, kernel %d at the relay, %d at the client" % (
                             drawn, relay_counts["down"]["kernelDrops"], client_stats["socketDrops"]))
        self.assertGreater(server_stats["retransmissions"], 0)

    def two_paths(self, rate):
        """A server on 127.0.0.1 and 127.0.0.2, a relay in front of each, and a client over
        both that writes its statistics every 200 ms: (server, relays, client, output)."""
        server, ports = self.server(["--rate", str(rate)], binds=("127.0.0.1", "127.0.0.2"))
        relays = [self.relay(ports[0], "127.0.0.1", ["--delay-ms", "5"]),
                  self.relay(ports[1], "127.0.0.2", ["--delay-ms", "5"])]
        out = os.path.join(TMP, "two-paths.ts")
        client = self.client(["127.0.0.1:%d" % port for _proc, port in relays], out,
                             ["--stats-every-ms", "200"])
        self.assertEqual(first_line(client), "connected")
        return server, relays, client, out

    @unittest.skipUnless(os.environ.get("ZLTP_RELAY", "1") == "1", "relay runs off")
    def test_two_paths_one_dies(self):
        if not RELAY:
            self.skipTest("netrelay not built")
        # About 7 s of stream; the second path dies 2 s in.
        server, relays, client, out = self.two_paths(150000)
        time.sleep(2)
        relays[1][0].kill()
        stats = os.path.join(TMP, "client.json")

        def words20():
            """Word 20 (received, last two periods) by channel: (live path's, dead path's)."""
            try:
                s = read_json(stats)
            except (OSError, ValueError):
                return None
            by_port = {peer["port"]: word(record, 20) for peer, record in zip(s["peers"], s["channels"])}
            return by_port.get(relays[0][1]), by_port.get(relays[1][1])

        def quiet():
            words = words20()
            return bool(words) and None not in words and words[0] > 0 and words[1] == 0

        # While the stream still flows: the live path receives, the dead one has gone quiet.
        self.assertTrue(wait_for(quiet, 30), "words 20 by path %s" % (words20(),))
        self.assertEqual(client.wait(120), 0, client.stderr.read())
        self.assertEqual(server.wait(30), 0, server.stderr.read())
        self.same(out)

    @unittest.skipUnless(os.environ.get("ZLTP_RELAY", "1") == "1", "relay runs off")
    def test_every_path_dies(self):
        if not RELAY:
            self.skipTest("netrelay not built")
        # About 13 s of stream: the server is still sending when both paths die 2 s in.
        server, relays, client, _out = self.two_paths(80000)
        time.sleep(2)
        stopped = time.time()
        for proc, _port in relays:
            proc.kill()
        # Nothing heard for 5 s ends both sides (the heart-beat), not sooner, and not much later.
        self.assertEqual(client.wait(60), 0, client.stderr.read())
        took = time.time() - stopped
        self.assertIn("recv: -499", client.stdout.read())
        self.assertTrue(4.9 <= took <= 15, took)
        self.assertEqual(server.wait(30), 1)
        self.assertIn("send: -499", server.stdout.read())
        self.assertEqual(read_json(os.path.join(TMP, "server.json"))["state"], 0)


    def test_bind_to_device_on_a_veth_pair(self):
        for tool in ("unshare", "nsenter", "ip"):
            if not shutil.which(tool):
                self.skipTest("%s missing" % tool)
        run = subprocess.run(["unshare", "-n", sys.executable, os.path.abspath(__file__), "--netns-run",
                              PEER, TS, TMP], capture_output=True, text=True, timeout=300)
        if run.returncode == SKIPPED:
            self.skipTest(run.stdout.strip() or run.stderr.strip())
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(subprocess.call(["cmp", TS, os.path.join(TMP, "veth.ts")]), 0, "the stream differs")


SKIPPED = 77
VETH = ("zv0", "10.77.0.1", "zv1", "10.77.0.2")


def netns_run(peer, ts, tmp):
    """Inside a fresh network namespace (A): a veth pair whose far end (zv1) is moved into a
    second namespace (B) held by a sleeping process; the server runs in B on zv1's address,
    the client in A with its port bound to a device. Exit 0 when every case held, SKIPPED
    when the system refuses a step, 1 with the reason otherwise."""
    near, near_addr, far, far_addr = VETH
    procs = Procs()

    def ip(*args, ns=None):
        cmd = (["nsenter", "-t", str(ns), "-n"] if ns else []) + ["ip"] + list(args)
        return subprocess.run(cmd, capture_output=True, text=True).returncode == 0

    try:
        if not ip("link", "set", "lo", "up") or not ip("link", "add", near, "type", "veth", "peer", "name", far):
            print("veth pairs refused here")
            return SKIPPED
        holder = procs.start(["unshare", "-n", "sleep", "600"])
        own = os.readlink("/proc/self/ns/net")
        if not wait_for(lambda: os.readlink("/proc/%d/ns/net" % holder.pid) != own, 10):
            print("no second namespace")
            return SKIPPED
        if not (ip("link", "set", far, "netns", str(holder.pid)) and
                ip("addr", "add", near_addr + "/24", "dev", near) and ip("link", "set", near, "up") and
                ip("link", "set", "lo", "up", ns=holder.pid) and
                ip("addr", "add", far_addr + "/24", "dev", far, ns=holder.pid) and
                ip("link", "set", far, "up", ns=holder.pid)):
            print("the veth pair could not be set up")
            return SKIPPED
        # Device, exit status, line: bound to the veth the stream crosses it; bound to the
        # loopback device, the same destination is out of reach (the binding steers the
        # route); a device that does not exist is refused by the bind itself (-496).
        cases = [(near, 0, "connected"), ("lo", 3, "connect: -482"), ("nosuch0", 3, "bind: -496")]
        for device, status, line in cases:
            server = procs.start(["nsenter", "-t", str(holder.pid), "-n", peer, "server", "--bind", far_addr,
                                  "--from-file", ts, "--rate", "3000000"])
            port = first_line(server).split()[1]
            out = os.path.join(tmp, "veth.ts" if status == 0 else "veth-%s.ts" % device)
            client = procs.start([peer, "client", "--peer", "%s:%s" % (far_addr, port), "--device", device,
                                  "--to-file", out, "--connect-timeout-ms", "1000"])
            got = client.wait(120)
            said = client.stdout.read()
            if got != status or line not in said:
                print("device %s: status %s, %r, %s" % (device, got, said, client.stderr.read()))
                return 1
            if status == 0 and server.wait(30) != 0:
                print("server: %s" % server.stderr.read())
                return 1
            server.kill()
        return 0
    finally:
        procs.close()


def free_tcp_port():
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    global PEER, RELAY, TMP, TS
    if len(sys.argv) == 5 and sys.argv[1] == "--netns-run":
        return netns_run(*sys.argv[2:])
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
