#!/usr/bin/env python3
"""A stand-in for tabrixd that speaks its frame protocol and answers every request with
success, for checking the load generator and bench/run before the operations exist.

Each connection is served by a thread. A frame is checked as the server reads it (name of
at most 64 bytes, body a JSON object); a bad frame closes the connection without a reply.
A client that sends a second frame before reading the reply to the first is a protocol
violation: it is counted and the connection is closed.

  stub_server.py [--port P] [--log FILE] [--unknown Query,Scan] [--delay-ms D]
                 [--scan-pages N]

Prints "listening on PORT" once ready; on SIGTERM or SIGINT prints one line of counts
("frames N max_in_flight M violations V bad_frames B") and exits.
"""
import argparse
import json
import select
import signal
import socket
import socketserver
import struct
import sys
import threading
import time

PREFIX = "DynamoDB_20111205."


class Counters:
    def __init__(self):
        self.lock = threading.Lock()
        self.frames = 0
        self.in_flight = 0
        self.max_in_flight = 0
        self.violations = 0
        self.bad_frames = 0

    def begin(self):
        with self.lock:
            self.frames += 1
            self.in_flight += 1
            self.max_in_flight = max(self.max_in_flight, self.in_flight)

    def end(self):
        with self.lock:
            self.in_flight -= 1

    def count(self, name):
        with self.lock:
            setattr(self, name, getattr(self, name) + 1)

    def line(self):
        with self.lock:
            return "frames %d max_in_flight %d violations %d bad_frames %d" % (
                self.frames, self.max_in_flight, self.violations, self.bad_frames)


def read_exact(sock, count):
    chunks = []
    while count:
        chunk = sock.recv(count)
        if not chunk:
            return None
        chunks.append(chunk)
        count -= len(chunk)
    return b"".join(chunks)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        try:
            self.serve()
        except OSError:
            pass  # the client went away, as load generators do when their run ends

    def serve(self):
        server = self.server
        sock = self.request
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        while True:
            head = read_exact(sock, 4)
            if head is None:
                return
            (name_length,) = struct.unpack(">I", head)
            if name_length > 64:
                server.counters.count("bad_frames")
                return
            name = read_exact(sock, name_length)
            body_head = name is not None and read_exact(sock, 4)
            if not body_head:
                return
            (body_length,) = struct.unpack(">I", body_head)
            body = read_exact(sock, body_length)
            if body is None:
                return
            try:
                request = json.loads(body.decode("utf-8"))
            except ValueError:
                request = None
            if not isinstance(request, dict):
                server.counters.count("bad_frames")
                return
            server.counters.begin()
            try:
                if (select.select([sock], [], [], 0)[0]
                        and sock.recv(1, socket.MSG_PEEK)):
                    # Bytes of a further frame before our reply: one request in flight only.
                    server.counters.count("violations")
                    return
                if server.delay:
                    time.sleep(server.delay)
                reply = self.reply_for(name.decode("latin-1"), request)
            finally:
                server.counters.end()
            data = json.dumps(reply, separators=(",", ":"), sort_keys=True).encode("utf-8")
            sock.sendall(struct.pack(">I", len(data)) + data)

    def reply_for(self, name, request):
        short = name[len(PREFIX):] if name.startswith(PREFIX) else None
        if short is None or short in self.server.unknown:
            self.server.log_line("ERROR", "Unknown request opcode is " + name)
            return {"__rc": 400, "__rcstr": "Bad Request", "__type": "InternalServerError",
                    "message": "The server encountered an internal error."}
        reply = {"__rc": 200, "__rcstr": "OK"}
        if short in ("Query", "Scan"):
            reply["Count"] = 0
            reply["Items"] = []
        if short == "Scan":
            reply["ScannedCount"] = 0
            if self.server.scan_pages > 1:
                return self.scan_page(request, reply)
        if short == "CreateTable":
            reply["TableDescription"] = {"TableName": request.get("TableName", ""),
                                         "TableStatus": "ACTIVE"}
        return reply

    def scan_page(self, request, reply):
        """A Scan of scan_pages pages of one item each, resumed by the page's key."""
        page = 0
        start = request.get("ExclusiveStartKey")
        if start is not None:
            try:
                page = int(start["HashKeyElement"]["S"][1:]) + 1
                start["RangeKeyElement"]["S"]
            except (KeyError, TypeError, ValueError):
                return {"__rc": 400, "__rcstr": "Bad Request", "__type": "InternalServerError",
                        "message": "bad ExclusiveStartKey"}
        reply["Count"] = reply["ScannedCount"] = 1
        reply["Items"] = [{"hk": {"S": "h%d" % page}, "rk": {"S": "r"}}]
        if page + 1 < self.server.scan_pages:
            reply["LastEvaluatedKey"] = {"HashKeyElement": "h%d" % page, "RangeKeyElement": "r"}
        return reply


class StubServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 1024

    def __init__(self, port, unknown, delay, log_path, scan_pages):
        super().__init__(("127.0.0.1", port), Handler)
        self.scan_pages = scan_pages
        self.unknown = unknown
        self.delay = delay
        self.counters = Counters()
        self.log_lock = threading.Lock()
        self.log_file = open(log_path, "a") if log_path else None

    def log_line(self, level, text):
        if not self.log_file:
            return
        with self.log_lock:
            self.log_file.write("[%s] [%s] bdbrequest 0 %s\n" % (time.asctime(), level, text))
            self.log_file.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log", help="log file for the 'Unknown request opcode is' lines")
    parser.add_argument("--unknown", default="",
                        help="operations answered as unknown, e.g. Query,Scan")
    parser.add_argument("--delay-ms", type=float, default=0.0,
                        help="time each request takes before its reply")
    parser.add_argument("--scan-pages", type=int, default=1,
                        help="pages of one item each that a Scan takes, resumed by key")
    args = parser.parse_args()
    unknown = {name for name in args.unknown.split(",") if name}
    server = StubServer(args.port, unknown, args.delay_ms / 1000.0, args.log,
                        args.scan_pages)

    def finish(*_):
        print(server.counters.line(), flush=True)
        sys.exit(0)

    signal.signal(signal.SIGTERM, finish)
    signal.signal(signal.SIGINT, finish)
    print("listening on %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
