#!/usr/bin/env python3
"""A web server on loopback addresses for the link check's tests and benchmark.

Listens on one port on every address given, and on a second port with TLS on
the first address when a certificate is given. Prints "ready PORT TLSPORT" on
standard output, then answers commands on standard input, one a line:
  stats   -> "stats BYTES ADDR=MAXOPEN ... hit:PATH=N ..." (bytes sent by
             /big, the most connections open at once per address and "all"
             over every one, the requests per path)
  reset   -> clears the counters, answers "ok"
  quit    -> ends
Every path is a case; see Handler.route.
"""

import argparse
import socket
import ssl
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit, parse_qs

lock = threading.Lock()
open_now = {}
open_max = {}
big_bytes = 0
hits = {}
stopping = threading.Event()
delay_all = 0.0


counted = threading.local()


def count_open(address, step):
    with lock:
        open_now[address] = open_now.get(address, 0) + step
        open_now["all"] = open_now.get("all", 0) + step
        for key in (address, "all"):
            open_max[key] = max(open_max.get(key, 0), open_now[key])


def release():
    if getattr(counted, "address", None):
        count_open(counted.address, -1)
        counted.address = None


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def process_request_thread(self, request, client_address):
        # A connection counts as open from its accept until its answer
        # starts: the client may only then start another request.
        counted.address = self.server_address[0]
        count_open(counted.address, 1)
        try:
            super().process_request_thread(request, client_address)
        finally:
            release()

    def handle_error(self, request, client_address):
        pass


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def send_response(self, *args, **kwargs):
        release()
        super().send_response(*args, **kwargs)

    def answer(self, status, headers=(), body=b""):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def origin(self):
        host = self.server.server_address[0]
        scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
        return "%s://%s:%d" % (scheme, host, self.server.server_address[1])

    def do_HEAD(self):
        self.route()

    def do_GET(self):
        self.route()

    def route(self):
        global big_bytes
        if delay_all:
            time.sleep(delay_all)
        parts = urlsplit(self.path)
        path = parts.path
        query = parse_qs(parts.query)
        head = self.command == "HEAD"
        with lock:
            hits[path] = hits.get(path, 0) + 1
            hit = hits[path]
        if path in ("/ok", "/login"):
            return self.answer(200, body=b"ok")
        if path == "/head405":
            return self.answer(405 if head else 200)
        if path == "/head404":
            return self.answer(404 if head else 200)
        if path.startswith("/chain"):
            step = int(path[6:] or "1")
            target = "/chain%d" % (step + 1) if step < 3 else "/ok"
            return self.answer(301, [("Location", self.origin() + target)])
        if path == "/temp":
            return self.answer(302, [("Location", "/ok")])
        if path == "/loopa":
            return self.answer(301, [("Location", "/loopb")])
        if path == "/loopb":
            return self.answer(301, [("Location", "/loopa")])
        if path == "/tofile":
            return self.answer(302, [("Location", "file:///etc/passwd")])
        if path == "/gone404":
            return self.answer(404)
        if path == "/gone410":
            return self.answer(410)
        if path == "/forbidden":
            return self.answer(403)
        if path == "/ratelimit":
            return self.answer(429, [("Retry-After", "1")])
        if path.startswith("/busy"):
            # 503 to the first request of each path, then working.
            return self.answer(503 if hit == 1 else 200, [("Retry-After", "1")])
        if path == "/hang":
            # Until the client gives up and closes.
            self.connection.settimeout(30)
            try:
                self.connection.recv(1)
            except OSError:
                pass
            return None
        if path == "/reset":
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            return None
        if path == "/big":
            if head:
                return self.answer(405)
            self.send_response(200)
            self.send_header("Content-Length", str(100 * 1024 * 1024))
            self.end_headers()
            chunk = b"x" * 16384
            sent = 0
            while sent < 100 * 1024 * 1024:
                try:
                    self.wfile.write(chunk)
                except OSError:
                    break
                sent += len(chunk)
                with lock:
                    big_bytes += len(chunk)
            return None
        if path == "/portal":
            login = "http://127.0.0.1:%d/login?from=%s" % (self.server.server_address[1], self.origin())
            return self.answer(302, [("Location", login)])
        if path == "/slow":
            time.sleep(int(query.get("ms", ["100"])[0]) / 1000.0)
            return self.answer(200)
        return self.answer(404)


def serve(server):
    server.serve_forever(poll_interval=0.05)


def main():
    global delay_all, big_bytes
    parser = argparse.ArgumentParser()
    parser.add_argument("--addresses", default="127.0.0.1")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--delay-ms", type=int, default=0)
    arguments = parser.parse_args()
    delay_all = arguments.delay_ms / 1000.0
    addresses = arguments.addresses.split(",")

    servers = []
    for attempt in range(20):
        first = Server((addresses[0], 0), Handler)
        port = first.server_address[1]
        servers = [first]
        try:
            for address in addresses[1:]:
                servers.append(Server((address, port), Handler))
            break
        except OSError:
            for server in servers:
                server.server_close()
            servers = []
    if not servers:
        sys.exit("no common port")
    tls_port = 0
    if arguments.cert:
        tls = Server((addresses[0], 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(arguments.cert, arguments.key)
        tls.socket = context.wrap_socket(tls.socket, server_side=True, do_handshake_on_connect=False)
        tls_port = tls.server_address[1]
        servers.append(tls)
    for server in servers:
        threading.Thread(target=serve, args=(server,), daemon=True).start()
    print("ready %d %d" % (port, tls_port), flush=True)

    for line in sys.stdin:
        command = line.strip()
        if command == "stats":
            with lock:
                counts = " ".join("%s=%d" % (key, value) for key, value in sorted(open_max.items()))
                counts += "".join(" hit:%s=%d" % (path, value) for path, value in sorted(hits.items()))
                print("stats %d %s" % (big_bytes, counts), flush=True)
        elif command == "reset":
            with lock:
                open_max.clear()
                hits.clear()
                big_bytes = 0
            print("ok", flush=True)
        elif command == "quit":
            break
    stopping.set()


if __name__ == "__main__":
    main()
