#!/usr/bin/env python3
"""A records server for the tests: takes POSTs on 127.0.0.1 and logs each one (headers, body and the status
it answered) as a JSON line before answering. It answers with --status (and --body) after --delay seconds,
500 instead to about --fail-percent of them (drawn from --seed), or never (--hang), or with the bytes of
--raw and then closes; over https with --cert and --key. A request whose body was cut short is not taken.
Prints "listening <port>" when ready."""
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
parser.add_argument("--seed", type=int, default=1)
parser.add_argument("--hang", action="store_true")
parser.add_argument("--raw")
parser.add_argument("--body", default="")
parser.add_argument("--delay", type=float, default=0)
parser.add_argument("--log", required=True)
parser.add_argument("--cert")
parser.add_argument("--key")
options = parser.parse_args()
lock = threading.Lock()
draw = random.Random(options.seed)


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if len(body) != length:
            return  # the sender went away in the middle: nothing was taken
        with lock, open(options.log, "a") as log:
            status = 500 if draw.uniform(0, 100) < options.fail_percent else options.status
            log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items()),
                                  "body": body.decode("utf-8", "replace"), "status": status}) + "\n")
        if options.hang:
            time.sleep(3600)
        if options.raw is not None:
            self.wfile.write(options.raw.encode())
            self.close_connection = True
            return
        time.sleep(options.delay)
        answer = options.body.encode()
        self.send_response(status)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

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
