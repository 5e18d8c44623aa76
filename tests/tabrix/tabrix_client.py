"""A client of tabrixd's loopback protocol, for end-to-end tests.

Request frame: the operation name's length (4 bytes, big-endian), the name, the body's
length (4 bytes, big-endian), the body (JSON text). Reply frame: the JSON text's length
(4 bytes, big-endian), the JSON text.
"""
import json
import socket
import struct

OP_PREFIX = "DynamoDB_20111205."
UNKNOWN_OP = OP_PREFIX + "NoSuchOperation"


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

    def call(self, operation, body=None):
        """The reply to one table operation named without its prefix ("PutItem", ...)."""
        return self.request(OP_PREFIX + operation, body)

    def update_table(self, table_name, throughput):
        """UpdateTable with throughput as its "ProvisionedThroughput" (the maintenance commands)."""
        return self.call("UpdateTable", {"TableName": table_name, "ProvisionedThroughput": throughput})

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


# --- Table operation bodies and replies ---

STATUS_MEMBERS = ("__rc", "__rcstr", "__type", "message")
OK = {"__rc": 200, "__rcstr": "OK"}
CONDITION_FAILED = {"__rc": 400, "__rcstr": "Bad Request", "__type": "ConditionalCheckFailedException",
                    "message": "The conditional request failed."}
NOT_FOUND = {"__rc": 400, "__rcstr": "Not Found", "__type": "ResourceNotFoundException",
             "message": "Specified item does not exist."}
VALIDATION = {"__rc": 400, "__rcstr": "Bad Request", "__type": "ValidationException",
              "message": "A parameter is missing"}
INTERNAL_ERROR = {"__rc": 400, "__rcstr": "Bad Request", "__type": "InternalServerError",
                  "message": "The server encountered an internal error."}


def status(reply):
    """The reply's status members."""
    return {k: v for k, v in reply.items() if k in STATUS_MEMBERS}


def output(reply):
    """The reply's members other than the status ones."""
    return {k: v for k, v in reply.items() if k not in STATUS_MEMBERS}


def key_schema(hash_name="id", range_name="at", hash_type="S", range_type="S"):
    """A "KeySchema" (range_name None leaves the range key out)."""
    schema = {"HashKeyElement": {"AttributeName": hash_name, "AttributeType": hash_type}}
    if range_name is not None:
        schema["RangeKeyElement"] = {"AttributeName": range_name, "AttributeType": range_type}
    return schema


def item_key(hash_key, range_key=""):
    """The "Key" of GetItem, DeleteItem and UpdateItem."""
    return {"HashKeyElement": {"S": hash_key}, "RangeKeyElement": {"S": range_key}}
