#!/usr/bin/env python3
"""A misbehaving HLS origin for the reader's tests: python3 hls_origin.py PORT
[CERT KEY PLAIN_PORT] (with CERT and KEY: over TLS, /tohttp leading to PLAIN_PORT).

/ok/index.m3u8        a VOD playlist of one segment (/ok/seg.ts, 20 packets)
/fail/N/index.m3u8    500 for N seconds after the first request, then as /ok
/redir/N/index.m3u8   N + 1 redirections, then /ok's playlist
/scheme/file, /scheme/ftp   a redirection to file: or ftp:
/trickle/index.m3u8   a playlist whose segment arrives one byte a second
/big/index.m3u8       a 5 MiB playlist
/bigseg/index.m3u8    a segment over 64 MiB
/bigkey/index.m3u8    an AES-128 key of 17 bytes
/tohttp/index.m3u8    a redirection to http://127.0.0.1:PLAIN_PORT/ok/index.m3u8
"""
import http.server
import socketserver
import ssl
import sys
import time

PACKETS = b"".join(b"\x47" + bytes([i]) + b"\x10" * 186 for i in range(20))
PLAYLIST = b"#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg.ts\n#EXT-X-ENDLIST\n"
FIRST = {}
PLAIN_PORT = 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        p = self.path
        parts = p.strip("/").split("/")
        if p.endswith("/seg.ts") and not p.startswith("/trickle") and not p.startswith("/bigseg"):
            return self.send(200, PACKETS)
        if p.startswith("/ok/"):
            return self.send(200, PLAYLIST)
        if p.startswith("/fail/"):
            first = FIRST.setdefault(p, time.monotonic())
            if time.monotonic() - first < float(parts[1]):
                return self.send(500)
            return self.send(200, PLAYLIST.replace(b"seg.ts", b"/ok/seg.ts"))
        if p.startswith("/redir/"):
            n = int(parts[1])
            target = "/ok/index.m3u8" if n == 0 else "/redir/%d/index.m3u8" % (n - 1)
            return self.send(302, headers=[("Location", target)])
        if p == "/tohttp/index.m3u8":
            return self.send(302, headers=[("Location", "http://127.0.0.1:%s/ok/index.m3u8" % PLAIN_PORT)])
        if p == "/scheme/file":
            return self.send(302, headers=[("Location", "file:///etc/hostname")])
        if p == "/scheme/ftp":
            return self.send(302, headers=[("Location", "ftp://127.0.0.1/x.m3u8")])
        if p == "/trickle/index.m3u8":
            return self.send(200, PLAYLIST.replace(b"seg.ts", b"slow.ts"))
        if p == "/trickle/slow.ts":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            for _ in range(100):
                self.wfile.write(b"\x47")
                self.wfile.flush()
                time.sleep(1)
            return
        if p == "/big/index.m3u8":
            return self.send(200, b"#EXTM3U\n" + b"#c\n" * (2 << 20))
        if p == "/bigseg/index.m3u8":
            return self.send(200, PLAYLIST)
        if p == "/bigseg/seg.ts":
            self.send_response(200)
            size = (64 << 20) + 188
            self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = PACKETS * 1000
            sent = 0
            while sent < size:
                part = chunk[: size - sent]
                self.wfile.write(part)
                sent += len(part)
            return
        if p == "/bigkey/index.m3u8":
            return self.send(200, b"#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n"
                             b"#EXTINF:2,\n/ok/seg.ts\n#EXT-X-ENDLIST\n")
        if p == "/bigkey/k":
            return self.send(200, b"k" * 17)
        return self.send(404)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


if __name__ == "__main__":
    server = Server(("127.0.0.1", int(sys.argv[1])), Handler)
    if len(sys.argv) > 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
        PLAIN_PORT = int(sys.argv[4])
    server.serve_forever()
