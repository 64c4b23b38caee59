#!/usr/bin/env python3
"""JSON peer of the HTTP client's tests: one HTTP and one HTTPS server on 127.0.0.1.

usage: json_server.py PORT_FILE CERT KEY
Writes "<http port> <https port>" to PORT_FILE once both listen; serves until killed.
"""
import json
import socketserver
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORTS = {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, status, location):
        self.reply(status, "{}", [("Location", location)])

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        path = self.path.split("?")[0]
        if path == "/echo":
            self.reply(200, json.dumps({
                "method": self.command, "accept": self.headers.get("Accept"),
                "contentType": self.headers.get("Content-Type"),
                "userAgent": self.headers.get("User-Agent"), "body": body}))
        elif path == "/status500":
            self.reply(500, '{"error": "server failure"}')
        elif path == "/slow":
            time.sleep(5)
            self.reply(200, '{"late": true}')
        elif path == "/redirect307":
            self.redirect(307, "/echo")
        elif path == "/redirect302":
            self.redirect(302, "/final")
        elif path == "/final":
            self.reply(200, json.dumps({"final": True, "method": self.command}))
        elif path.startswith("/chain/"):
            left = int(path[len("/chain/"):])
            self.redirect(302, "/final" if left <= 1 else "/chain/%d" % (left - 1))
        elif path == "/tofile":
            self.redirect(302, "file:///etc/hostname")
        elif path == "/toftp":
            self.redirect(302, "ftp://127.0.0.1:1/reply.json")
        elif path == "/loop":
            self.redirect(302, "/loop")
        elif path == "/tohttp":
            self.redirect(307, "http://127.0.0.1:%d/echo" % PORTS["http"])
        elif path == "/zero":
            self.reply(200, b'{"a": "b"}\x00{"hidden": true}')
        elif path.startswith("/size/"):
            self.reply(200, b"x" * int(path[len("/size/"):]))
        else:
            self.reply(404, '{"error": "no such path"}')

    do_GET = handle_any
    do_POST = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True


def main():
    port_file, cert, key = sys.argv[1:4]
    plain = Server(("127.0.0.1", 0), Handler)
    secure = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    PORTS["http"] = plain.server_address[1]
    PORTS["https"] = secure.server_address[1]
    threading.Thread(target=secure.serve_forever, daemon=True).start()
    with open(port_file + ".tmp", "w") as f:
        f.write("%d %d\n" % (PORTS["http"], PORTS["https"]))
    import os
    os.rename(port_file + ".tmp", port_file)
    plain.serve_forever()


if __name__ == "__main__":
    main()
