"""tabrixd served over its loopback port: requests, frames, many clients, clients that go away."""
import json
import socket
import string
import struct
import threading
import unittest

from tabrix_client import UNKNOWN_OP, Client, ConnectionClosed, frame
from tabrix_server import Server

# What the server answers to a well-formed request whose operation it doesn't have.
UNKNOWN_OP_REPLY = {
    "__rc": 400,
    "__rcstr": "Bad Request",
    "__type": "InternalServerError",
    "message": "The server encountered an internal error.",
}

WORKERS = 4
POOL_MAX = 8


class ServedTest(unittest.TestCase):
    """One server for the whole class, with a small fixed set of threads."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server(extra_args=["-w", str(WORKERS), "-m", str(POOL_MAX)])
        cls.server.wait_listening()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def assertServes(self):
        with self.server.client() as client:
            self.assertEqual(client.request(UNKNOWN_OP, {}), UNKNOWN_OP_REPLY)


class RequestTest(ServedTest):
    def test_requests_follow_each_other_on_one_connection(self):
        with self.server.client() as client:
            for body in ({}, {"TableName": "t"}, []):
                with self.subTest(body=body):
                    self.assertEqual(client.request(UNKNOWN_OP, body), UNKNOWN_OP_REPLY)
        self.server.wait_for_log("Unknown request opcode is " + UNKNOWN_OP)

    def test_reply_length_prefix_counts_the_json(self):
        with self.server.client() as client:
            client.send_raw(frame(UNKNOWN_OP, {}))
            (length,) = struct.unpack(">I", client.sock.recv(4, socket.MSG_WAITALL))
            text = client.sock.recv(length, socket.MSG_WAITALL)
            self.assertEqual(len(text), length)
            self.assertTrue(text.startswith(b"{") and text.endswith(b"}"))

    def test_body_in_many_pieces(self):
        body = b'{"pad": "' + b"x" * 20000 + b'"}'
        data = frame(UNKNOWN_OP, body)
        with self.server.client() as client:
            client.send_raw(data[:200])  # the whole header comes in the first piece
            for offset in range(200, len(data), 1500):
                client.send_raw(data[offset:offset + 1500])
            self.assertEqual(client.read_reply(), UNKNOWN_OP_REPLY)


class FrameTest(ServedTest):
    """Bad frames close their connection without a reply; the next connection is served."""

    def test_bad_frames_close_the_connection(self):
        cases = [
            ("name of 65 bytes", frame("N" * 65, {})),
            ("body that is not JSON", frame(UNKNOWN_OP, b"{not json")),
            ("body length above 64 MiB", struct.pack(">I", 1) + b"N" + struct.pack(">I", (64 << 20) + 1)),
            ("first piece shorter than the header", struct.pack(">I", 10) + b"Nam"),
        ]
        for name, data in cases:
            with self.subTest(name):
                with self.server.client() as client:
                    client.send_raw(data)
                    self.assertTrue(client.is_closed_without_reply())
                self.assertServes()

    def test_header_split_over_two_sends(self):
        data = frame(UNKNOWN_OP, {})
        with self.server.client() as client:
            client.send_raw(data[:3])
            self.assertTrue(client.is_closed_without_reply())
            try:
                client.send_raw(data[3:])
            except OSError:
                pass  # the server is gone already
        self.assertServes()

    def test_name_of_64_bytes_is_a_request(self):
        with self.server.client() as client:
            self.assertEqual(client.request("N" * 64, {}), UNKNOWN_OP_REPLY)


class VanishingClientTest(ServedTest):
    """Clients that go away at any point leave a server that keeps serving."""

    def test_clients_that_go_away(self):
        data = frame(UNKNOWN_OP, {"pad": "y" * 3000})

        def reset(client):
            client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            client.close()

        cases = [
            ("closes while idle", b"", Client.close),
            ("resets while idle", b"", reset),
            ("closes mid-header", data[:6], Client.close),
            ("closes mid-body", data[:len(data) // 2], Client.close),
            ("resets mid-body", data[:len(data) // 2], reset),
            ("closes before reading the reply", data, Client.close),
            ("resets before reading the reply", data, reset),
        ]
        for name, sent, leave in cases:
            with self.subTest(name):
                client = self.server.client()
                if sent:
                    client.send_raw(sent)
                leave(client)
                self.assertServes()
        self.assertIsNone(self.server.proc.poll())


class LargeReplyTest(ServedTest):
    def test_reply_of_megabytes_reaches_a_slow_reader(self):
        table = self.server.dir + "|big"
        letters = string.ascii_letters
        value = "".join(letters[i:] + letters[:i] for i in range(len(letters))) * 1200  # 3.2 MB
        key = {"HashKeyElement": {"S": "k"}, "RangeKeyElement": {"S": "r"}}
        with self.server.client() as client:
            reply = client.request("DynamoDB_20111205.CreateTable", {
                "TableName": table,
                "KeySchema": {"HashKeyElement": {"AttributeName": "id", "AttributeType": "S"},
                              "RangeKeyElement": {"AttributeName": "at", "AttributeType": "S"}},
                "ProvisionedThroughput": {"ReadCapacityUnits": 1, "WriteCapacityUnits": 1}})
            self.assertEqual(reply["__rc"], 200, reply)
            reply = client.request("DynamoDB_20111205.PutItem", {
                "TableName": table, "Item": {"id": {"S": "k"}, "at": {"S": "r"}, "v": {"S": value}}})
            self.assertEqual(reply["__rc"], 200)

        with self.server.client() as reader:
            # A small window and small reads: the server's sends can take only part of
            # the reply at a time.
            reader.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
            reader.send_raw(frame("DynamoDB_20111205.GetItem", {"TableName": table, "Key": key}))
            reply = json.loads(reader.read_reply_bytes(chunk=1000))
            self.assertEqual(reply["__rc"], 200)
            self.assertTrue(reply["Item"]["v"]["S"] == value, "the item came back changed")
            # The connection goes on after the last byte.
            self.assertEqual(reader.request(UNKNOWN_OP, {}), UNKNOWN_OP_REPLY)


class ConcurrencyTest(ServedTest):
    def test_many_connections_at_once(self):
        connections = 200
        requests = 5
        clients = [self.server.client() for _ in range(connections)]
        start = threading.Barrier(connections + 1)
        failures = []
        replies = []
        threads_seen = []

        def converse(client):
            start.wait()
            try:
                for _ in range(requests):
                    reply = client.request(UNKNOWN_OP, {"TableName": "t"})
                    if reply != UNKNOWN_OP_REPLY:
                        failures.append(reply)
                    replies.append(1)
            except (OSError, ConnectionClosed) as error:
                failures.append(error)

        workers = [threading.Thread(target=converse, args=(c,)) for c in clients]
        for worker in workers:
            worker.start()
        start.wait()
        while any(worker.is_alive() for worker in workers):
            threads_seen.append(self.server.thread_count())
            workers[0].join(0.01)
        for worker in workers:
            worker.join()
        for client in clients:
            client.close()

        self.assertEqual(failures, [])
        self.assertEqual(len(replies), connections * requests)
        # The workers, the pool's maximum, and a few of the process's own (main, accept,
        # starter watch, the port's poller, Qt's): never one per connection.
        self.assertLessEqual(max(threads_seen), WORKERS + POOL_MAX + 8)
        self.assertServes()


if __name__ == "__main__":
    unittest.main()
