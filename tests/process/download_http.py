#!/usr/bin/python3
"""HTTP peer that breaks its answers off, for the download tests.

usage: download_http.py FILE
Prints its loopback port. Every GET of any path answers with FILE's bytes (the
asked range with 206 when a Range header comes), announcing the full length
but closing the connection after half of the body.
"""
import os
import re
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(sys.argv[1], "rb") as f:
            data = f.read()
        m = re.match(r"bytes=(\d+)-", self.headers.get("Range", ""))
        start = int(m.group(1)) if m else 0
        body = data[start:]
        self.send_response(206 if m else 200)
        if m:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Last-Modified", self.date_time_string(os.path.getmtime(sys.argv[1])))
        self.end_headers()
        self.wfile.write(body[: len(body) // 2])
        self.wfile.flush()


server = HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
