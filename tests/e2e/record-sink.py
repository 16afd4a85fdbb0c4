#!/usr/bin/env python3
"""A records server for the tests: takes POSTs on 127.0.0.1 and logs each one (headers and body) as a
JSON line. It answers with --status (500 instead to about --fail-percent of them, at random), or never
(--hang); over https with --cert and --key. Prints "listening <port>" when ready."""
import argparse
import http.server
import json
import random
import ssl
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--status", type=int, default=200)
parser.add_argument("--fail-percent", type=float, default=0)
parser.add_argument("--hang", action="store_true")
parser.add_argument("--log", required=True)
parser.add_argument("--cert")
parser.add_argument("--key")
options = parser.parse_args()
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with lock, open(options.log, "a") as log:
            log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items()),
                                  "body": body.decode("utf-8", "replace")}) + "\n")
        if options.hang:
            time.sleep(3600)
        failed = random.uniform(0, 100) < options.fail_percent
        self.send_response(500 if failed else options.status)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
server.daemon_threads = True
if options.cert:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("listening", server.server_address[1], flush=True)
server.serve_forever()
