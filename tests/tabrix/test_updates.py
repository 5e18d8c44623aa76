"""UpdateItem and BatchWriteItem end to end: attribute updates with every "ReturnValues" mode,
many clients adding to one counter, batches that are written whole or not at all, and batches
that survive a SIGKILL."""
import os
import shutil
import tempfile
import threading
import unittest

from tabrix_client import (CONDITION_FAILED, INTERNAL_ERROR, NOT_FOUND, OK, VALIDATION, ConnectionClosed,
                           item_key, key_schema, output, status)
from tabrix_server import Server, ServedTablesTestCase


class ServedTables(ServedTablesTestCase):
    def create(self, stem="orders"):
        reply = self.client.call("CreateTable", {"TableName": self.table(stem), "KeySchema": key_schema()})
        self.assertEqual(status(reply), OK)

    def update(self, updates, stem="orders", client=None, **extra):
        return (client or self.client).call("UpdateItem", dict(TableName=self.table(stem), Key=item_key("h", "r"),
                                                               AttributeUpdates=updates, **extra))

    def stored(self, hash_key="h", range_key="r", stem="orders"):
        reply = self.client.call("GetItem", {"TableName": self.table(stem), "Key": item_key(hash_key, range_key)})
        self.assertEqual(status(reply), OK)
        return reply.get("Item")


def put(value):
    return {"Action": "PUT", "Value": value}


def add(value):
    return {"Action": "ADD", "Value": value}


DELETE = {"Action": "DELETE"}
KEYS = {"id": "h", "at": "r"}


class UpdateItemTest(ServedTables):
    def test_actions_and_return_values(self):
        self.create()
        # (name, stored attributes or None, updates, "ReturnValues" or None, status, "Attributes" or None,
        #  stored after)
        cases = [
            ("put over a value", {"v": {"S": "a"}}, {"v": put({"S": "b"})}, "UPDATED_OLD",
             OK, {"v": {"S": "a"}}, {"v": {"S": "b"}}),
            ("put on a new item", None, {"v": put({"N": "7"})}, "ALL_NEW",
             OK, dict(KEYS, v={"N": "7"}), {"v": {"N": "7"}}),
            ("put of a new attribute", {"w": {"S": "z"}}, {"v": put({"S": "b"})}, "UPDATED_OLD",
             OK, None, {"v": {"S": "b"}, "w": {"S": "z"}}),
            ("put with NONE", {"v": {"S": "a"}}, {"v": put({"S": "b"})}, "NONE", OK, None, {"v": {"S": "b"}}),
            ("delete", {"v": {"S": "a"}, "w": {"S": "z"}}, {"v": DELETE}, "UPDATED_OLD",
             OK, {"v": {"S": "a"}}, {"w": {"S": "z"}}),
            ("delete of an absent attribute", {"w": {"S": "z"}}, {"v": DELETE}, "ALL_OLD",
             OK, dict(KEYS, w={"S": "z"}), {"w": {"S": "z"}}),
            ("delete on no item", None, {"v": DELETE}, "ALL_NEW", OK, None, None),
            ("the last attribute", {"v": {"S": "a"}}, {"v": DELETE}, None, OK, None, {}),
            ("add numbers", {"v": {"N": "10"}}, {"v": add({"N": "5"})}, "UPDATED_NEW",
             OK, {"v": {"N": "15"}}, {"v": {"N": "15"}}),
            ("add below zero", {"v": {"N": "10"}}, {"v": add({"N": "-11"})}, "UPDATED_NEW",
             OK, {"v": {"N": "-1"}}, {"v": {"N": "-1"}}),
            ("add to an absent attribute", {"w": {"S": "z"}}, {"v": add({"N": "1"})}, "ALL_NEW",
             OK, dict(KEYS, v={"N": "1"}, w={"S": "z"}), {"v": {"N": "1"}, "w": {"S": "z"}}),
            ("add on a new item", None, {"v": add({"N": "1"})}, "ALL_OLD", OK, None, {"v": {"N": "1"}}),
            ("add text", {"v": {"S": "abc"}}, {"v": add({"S": "d\u20ac"})}, "UPDATED_NEW",
             OK, {"v": {"S": "abcd\u20ac"}}, {"v": {"S": "abcd\u20ac"}}),
            ("add a number to text", {"v": {"S": "abc"}}, {"v": add({"N": "1"})}, "ALL_NEW",
             NOT_FOUND, None, {"v": {"S": "abc"}}),
            ("add text to a number", {"v": {"N": "1"}}, {"v": add({"S": "x"})}, None,
             NOT_FOUND, None, {"v": {"N": "1"}}),
            ("add past the 64-bit range", {"v": {"N": "9223372036854775807"}, "w": {"S": "z"}},
             {"v": add({"N": "1"}), "w": DELETE}, "ALL_NEW",
             INTERNAL_ERROR, None, {"v": {"N": "9223372036854775807"}, "w": {"S": "z"}}),
            ("condition holds", {"v": {"N": "3"}}, {"v": add({"N": "1"})}, "UPDATED_OLD",
             OK, {"v": {"N": "3"}}, {"v": {"N": "4"}}),
        ]
        for name, before, updates, return_values, want_status, attributes, after in cases:
            with self.subTest(name):
                reply = self.client.call("DeleteItem", {"TableName": self.table(), "Key": item_key("h", "r")})
                self.assertEqual(reply, OK)
                if before is not None:
                    self.assertEqual(self.update({k: put(v) for k, v in before.items()}), OK)
                extra = {"ReturnValues": return_values} if return_values else {}
                if name == "condition holds":
                    extra["Expected"] = {"v": {"Value": {"N": "3"}}}
                reply = self.update(updates, **extra)
                self.assertEqual(status(reply), want_status)
                self.assertEqual(reply.get("Attributes"), attributes)
                self.assertEqual(self.stored(), after)

        # The same condition again no longer holds.
        reply = self.update({"v": add({"N": "1"})}, Expected={"v": {"Value": {"N": "3"}}})
        self.assertEqual(reply, CONDITION_FAILED)
        self.assertEqual(self.stored(), {"v": {"N": "4"}})


class AddConcurrencyTest(ServedTables):
    def test_many_clients_add_one(self):
        self.create()
        clients, adds = 12, 25
        replies = []

        def adder():
            with self.server.client() as client:
                for _ in range(adds):
                    replies.append(self.update({"n": add({"N": "1"})}, client=client))

        threads = [threading.Thread(target=adder) for _ in range(clients)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual([r for r in replies if r != OK], [])
        self.assertEqual(self.stored(), {"n": {"N": str(clients * adds)}})


def put_request(hash_key, range_key="", **attributes):
    item = dict(attributes, id={"S": hash_key}, at={"S": range_key})
    return {"PutRequest": {"Item": item}}


def delete_request(hash_key, range_key=""):
    return {"DeleteRequest": {"Key": item_key(hash_key, range_key)}}


class BatchWriteTest(ServedTables):
    def batch(self, request_items):
        return self.client.call("BatchWriteItem", {"RequestItems": request_items})

    def test_puts_and_deletes_over_tables_of_one_environment(self):
        for stem in ("a", "b"):
            self.create(stem)
        self.assertEqual(self.batch({self.table("b"): [put_request("gone")]}), OK)
        reply = self.batch({self.table("a"): [put_request("k", "1", v={"S": "a"}), put_request("k")],
                            self.table("b"): [put_request("k", "1", v={"S": "b"}), delete_request("gone")]})
        self.assertEqual(reply, OK)
        self.assertEqual(self.stored("k", "1", "a"), {"v": {"S": "a"}})
        self.assertEqual(self.stored("k", "", "a"), {})
        self.assertEqual(self.stored("k", "1", "b"), {"v": {"S": "b"}})
        self.assertIsNone(self.stored("gone", "", "b"))

    def test_a_key_given_twice_writes_nothing(self):
        for stem in ("c", "d"):
            self.create(stem)
        request_items = {self.table("c"): [put_request("x")],
                         self.table("d"): [put_request("y"), put_request("y", v={"S": "again"})]}
        reply = self.batch(request_items)
        self.assertEqual(status(reply), CONDITION_FAILED)
        self.assertEqual(output(reply), {"UnprocessedItems": request_items})
        self.assertIsNone(self.stored("x", "", "c"))
        self.assertIsNone(self.stored("y", "", "d"))

    def test_tables_of_another_directory_come_back(self):
        self.create("e")
        other = self.data + "~other"  # sorts after the table names of data
        request_items = {self.table("e"): [put_request("k")], other + "|f": [put_request("k")]}
        reply = self.batch(request_items)
        self.assertEqual(status(reply), OK)
        self.assertEqual(output(reply), {"UnprocessedItems": {other + "|f": [put_request("k")]}})
        self.assertEqual(self.stored("k", "", "e"), {})
        self.assertFalse(os.path.exists(other))

    def test_empty_request_items(self):
        for body in ({}, {"RequestItems": {}}):
            with self.subTest(body=body):
                self.assertEqual(self.client.call("BatchWriteItem", body), VALIDATION)


class BatchOpenTest(unittest.TestCase):
    """A batch opens its databases before its transaction begins: a database opened inside it
    could wait for a lock of that same transaction, which Berkeley DB's detector can't see."""

    BUCKET_00_KEY = "k278"  # byte 3 of its MD5 digest is 0

    def setUp(self):
        self.data = tempfile.mkdtemp(prefix="tabrix-data-")
        self.addCleanup(shutil.rmtree, self.data, True)
        self.server = None

    def start(self):
        """A new server, as after a restart: every database is opened afresh."""
        if self.server:
            self.server.stop()
        self.server = Server()
        self.addCleanup(self.server.stop)
        self.server.wait_listening()
        client = self.server.client(timeout=30)
        self.addCleanup(client.close)
        return client

    def test_a_table_whose_schema_is_another_tables_item_file(self):
        client = self.start()
        a, collider = self.data + "|A", self.data + "|A_00.db"
        self.assertEqual(status(client.call("CreateTable", {"TableName": a, "KeySchema": key_schema()})), OK)
        # The name that collides with A's first item file is no table name.
        self.assertEqual(client.call("CreateTable", {"TableName": collider, "KeySchema": key_schema()}),
                         INTERNAL_ERROR)
        request_items = {a: [put_request(self.BUCKET_00_KEY, v={"S": "x" * 5000})], collider: [put_request("k")]}
        reply = client.call("BatchWriteItem", {"RequestItems": request_items})
        self.assertEqual(status(reply), INTERNAL_ERROR)
        self.assertEqual(output(reply), {"UnprocessedItems": request_items})

        # Another name for that file (a link, as a table made before the rule would be):
        # the batch writes A's bucket 00, growing the file, and then reads the other
        # table's schema from the same file.
        self.assertEqual(status(client.call("PutItem", {"TableName": a, "Item": put_request(
            self.BUCKET_00_KEY)["PutRequest"]["Item"]})), OK)
        os.symlink("A_00.db", os.path.join(self.data, "B"))
        b = self.data + "|B"
        self.assertEqual(status(client.call("CreateTable", {"TableName": b, "KeySchema": key_schema()})), OK)
        client = self.start()
        request_items = {a: [put_request(self.BUCKET_00_KEY, v={"S": "x" * 5000})], b: [put_request("k")]}
        self.assertEqual(client.call("BatchWriteItem", {"RequestItems": request_items}), OK)
        for table, key, value in ((a, self.BUCKET_00_KEY, {"v": {"S": "x" * 5000}}), (b, "k", {})):
            reply = client.call("GetItem", {"TableName": table, "Key": item_key(key)})
            self.assertEqual(reply, dict(OK, Item=value))
        self.assertEqual(client.call("DeleteTable", {"TableName": a}), OK)


class BatchCrashTest(unittest.TestCase):
    """In sync mode, each acknowledged batch is there whole after a SIGKILL of the server."""

    def test_acknowledged_batches_survive_a_kill(self):
        data = tempfile.mkdtemp(prefix="tabrix-data-")
        self.addCleanup(shutil.rmtree, data, True)
        tables = [data + "|left", data + "|right"]
        per_table = 4
        acknowledged = []
        server = Server()
        self.addCleanup(server.stop)
        server.wait_listening()
        with server.client() as client:
            for table in tables:
                self.assertEqual(status(client.call("CreateTable", {"TableName": table, "KeySchema": key_schema()})),
                                 OK)
        enough = threading.Event()

        def writer():
            with server.client() as client:
                number = 0
                try:
                    while True:
                        items = {table: [put_request("b%d-%d" % (number, i), n={"N": str(number)})
                                         for i in range(per_table)] for table in tables}
                        reply = client.call("BatchWriteItem", {"RequestItems": items})
                        if reply != OK:
                            raise AssertionError(reply)
                        acknowledged.append(number)
                        if number == 20:
                            enough.set()
                        number += 1
                except (ConnectionClosed, OSError):
                    pass  # the server was killed

        thread = threading.Thread(target=writer, daemon=True)
        thread.start()
        self.assertTrue(enough.wait(60))
        restarted = server.kill_and_restart()
        self.addCleanup(restarted.stop)
        thread.join()
        with restarted.client() as client:
            # Every acknowledged batch whole, and the one in flight whole or not at all.
            last = acknowledged[-1] + 1
            for number in acknowledged + [last]:
                found = []
                for table in tables:
                    for i in range(per_table):
                        reply = client.call("GetItem", {"TableName": table, "Key": item_key("b%d-%d" % (number, i))})
                        self.assertEqual(status(reply), OK)
                        found.append(reply.get("Item"))
                if number == last and found[0] is None:
                    self.assertEqual(found, [None] * len(found))
                else:
                    self.assertEqual(found, [{"n": {"N": str(number)}}] * len(found), number)

if __name__ == "__main__":
    unittest.main()
