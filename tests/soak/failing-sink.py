#!/usr/bin/env python3
"""A records server that fails at random, for the kill tests: takes POSTs on 127.0.0.1, answers 500 to
about --fail-percent of them (drawn from --seed) and 200 to the rest, and logs each request with the
status it answered as a JSON line before answering; a request cut short is not taken. Prints
"listening <port>" when ready."""
import argparse
import http.server
import json
import random
import threading

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--log", required=True)
parser.add_argument("--fail-percent", type=float, default=0)
parser.add_argument("--seed", type=int, default=1)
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
            status = 500 if draw.uniform(0, 100) < options.fail_percent else 200
            log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items()),
                                  "body": body.decode("utf-8", "replace"), "status": status}) + "\n")
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
server.daemon_threads = True
print("listening", server.server_address[1], flush=True)
server.serve_forever()
