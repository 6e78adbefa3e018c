#!/usr/bin/env python3
"""A loopback remote receiver for the end-to-end route tests.

Listens on 127.0.0.1 and a free port (written to PORT_FILE once
listening). The Nth request is kept in OUT_DIR as request-N.json, an
object with "method", "path", "headers" (names in lower case) and "body"
(the raw body as text), written whole once the request is read, and is
answered with the Nth of STATUS... (the last one again for any further
request).

    loopback_receiver.py PORT_FILE OUT_DIR STATUS [STATUS...]
"""
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT_FILE, OUT_DIR = sys.argv[1:3]
STATUSES = [int(s) for s in sys.argv[3:]] or [200]
count = 0
count_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        global count
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with count_lock:
            count += 1
            n = count
        record = {
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }
        name = os.path.join(OUT_DIR, "request-%d.json" % n)
        with open(name + ".tmp", "w", encoding="utf-8") as f:
            json.dump(record, f)
        os.replace(name + ".tmp", name)
        status = STATUSES[min(n, len(STATUSES)) - 1]
        data = b"ok" if status == 200 else b"refused"
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_POST = handle_any
    do_PUT = handle_any
    do_GET = handle_any


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(PORT_FILE + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(PORT_FILE + ".tmp", PORT_FILE)
server.serve_forever()
