#!/usr/bin/env python3
"""A loopback update server for tests.

Binds 127.0.0.1:0, prints its port, and serves the routes of a JSON table
that it reads again on every request (so a test can write routes that name
the port). A route is chosen by the longest key that begins the request path:
  {"status": 200, "headers": {...}, "body": "text" | "body_file": path,
   "length": "auto" | "omit" | "<raw header value>",
   "chunk": bytes, "delay": seconds between chunks,
   "stall_after": bytes then silence, "endless": true, "redirect": url}
HTTPS unless --plain. Every request path is appended to the log file.
Exits when stdin closes or after 10 minutes.
"""
import argparse
import http.server
import json
import os
import ssl
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--plain", action="store_true")
    args = parser.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *a):
            pass

        def do_GET(self):
            with open(args.log, "a") as log:
                log.write(self.path + "\n")
            with open(args.routes) as f:
                routes = json.load(f)
            keys = [k for k in routes if self.path.startswith(k)]
            if not keys:
                self.send_response(404)
                self.end_headers()
                return
            route = routes[max(keys, key=len)]
            if "redirect" in route:
                self.send_response(route.get("status", 302))
                self.send_header("Location", route["redirect"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if "body_file" in route:
                with open(route["body_file"], "rb") as f:
                    body = f.read()
            else:
                body = route.get("body", "").encode()
            self.send_response(route.get("status", 200))
            for name, value in route.get("headers", {}).items():
                self.send_header(name, value)
            length = route.get("length", "auto")
            if length == "auto":
                self.send_header("Content-Length", str(len(body)))
            elif length != "omit":
                self.send_header("Content-Length", length)
            self.end_headers()
            try:
                if route.get("stall_before"):
                    time.sleep(30)
                if route.get("endless"):
                    block = b"\0" * 65536
                    while True:
                        self.wfile.write(block)
                chunk = route.get("chunk", 65536)
                delay = route.get("delay", 0)
                sent = 0
                while sent < len(body):
                    if "stall_after" in route and sent >= route["stall_after"]:
                        time.sleep(30)
                        return
                    piece = body[sent:sent + chunk]
                    self.wfile.write(piece)
                    self.wfile.flush()
                    sent += len(piece)
                    if delay:
                        time.sleep(delay)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if not args.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    # Stops when the test closes stdin, or on its own after a minute.
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    done.wait(600)
    os._exit(0)


if __name__ == "__main__":
    main()
