"""A client of tabrixd's loopback protocol, for end-to-end tests.

Request frame: the operation name's length (4 bytes, big-endian), the name, the body's
length (4 bytes, big-endian), the body (JSON text). Reply frame: the JSON text's length
(4 bytes, big-endian), the JSON text.
"""
import json
import socket
import struct

UNKNOWN_OP = "DynamoDB_20111205.NoSuchOperation"


class ConnectionClosed(Exception):
    """The server closed the connection (possibly mid-reply)."""


def encode_body(body):
    if isinstance(body, (bytes, bytearray)):
        return bytes(body)
    return json.dumps(body if body is not None else {}).encode("utf-8")


def frame(op, body=None):
    """The request frame of op (text or bytes) with body (a JSON value, or raw bytes)."""
    name = op.encode("latin-1") if isinstance(op, str) else bytes(op)
    payload = encode_body(body)
    return struct.pack(">I", len(name)) + name + struct.pack(">I", len(payload)) + payload


class Client:
    """One connection to tabrixd."""

    def __init__(self, port, timeout=20.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send_raw(self, data):
        self.sock.sendall(data)

    def _read_exactly(self, count, chunk):
        data = bytearray()
        while len(data) < count:
            try:
                part = self.sock.recv(min(chunk, count - len(data)))
            except ConnectionResetError:
                part = b""
            if not part:
                raise ConnectionClosed("closed after %d of %d bytes" % (len(data), count))
            data += part
        return bytes(data)

    def read_reply_bytes(self, chunk=65536, on_chunk=None):
        """The JSON text of one reply frame, read chunk bytes at a time; on_chunk, when
        given, is called after every read (a slow reader sleeps there)."""
        (length,) = struct.unpack(">I", self._read_exactly(4, 4))
        data = bytearray()
        while len(data) < length:
            data += self._read_exactly(min(chunk, length - len(data)), chunk)
            if on_chunk:
                on_chunk(len(data))
        return bytes(data)

    def read_reply(self, **kwargs):
        return json.loads(self.read_reply_bytes(**kwargs))

    def request(self, op, body=None):
        self.send_raw(frame(op, body))
        return self.read_reply()

    def is_closed_without_reply(self):
        """True when the server closes the connection and sends nothing first."""
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
