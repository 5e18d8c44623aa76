"""Tables and items end to end: CreateTable, DescribeTable, DeleteTable, PutItem, GetItem and
DeleteItem through the loopback protocol, what they leave on disk, and what survives a kill."""
import hashlib
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

from tabrix_client import (CONDITION_FAILED, INTERNAL_ERROR, NOT_FOUND, OK, item_key, key_schema,
                           output, status)
from tabrix_server import Server, ServedTablesTestCase

DB_DUMP = shutil.which("db5.3_dump") or "db5.3_dump"


class TableTestCase(ServedTablesTestCase):
    def create(self, stem="orders", schema=None):
        reply = self.call("CreateTable", {"TableName": self.table(stem),
                                          "KeySchema": schema or key_schema(),
                                          "ProvisionedThroughput": {"ReadCapacityUnits": 5,
                                                                    "WriteCapacityUnits": 5}})
        self.assertEqual(status(reply), OK)
        return reply

    def put(self, item, stem="orders", **extra):
        return self.call("PutItem", dict(TableName=self.table(stem), Item=item, **extra))

    def get(self, hash_key, range_key="", stem="orders", **extra):
        return self.call("GetItem", dict(TableName=self.table(stem), Key=item_key(hash_key, range_key),
                                         **extra))

    def delete(self, hash_key, range_key="", stem="orders", **extra):
        return self.call("DeleteItem", dict(TableName=self.table(stem), Key=item_key(hash_key, range_key),
                                            **extra))

    def stored(self, hash_key, range_key="", stem="orders"):
        """The stored item, or None."""
        reply = self.get(hash_key, range_key, stem)
        self.assertEqual(status(reply), OK)
        return reply.get("Item")

    def open_files(self):
        """The files of the data directory the server holds open."""
        fd_dir = "/proc/%d/fd" % self.server.proc.pid
        names = set()
        for fd in os.listdir(fd_dir):
            try:
                target = os.readlink(os.path.join(fd_dir, fd))
            except OSError:
                continue
            if target.startswith(self.data + "/"):
                names.add(os.path.basename(target))
        return names


class TablesItemsTest(TableTestCase):
    def test_create_describe_put_get_delete(self):
        reply = self.create()
        schema = {"CreationDateTime": 123456, "KeySchema": key_schema(),
                  "ProvisionedThroughput": {"ReadCapacityUnits": 5, "WriteCapacityUnits": 5},
                  "TableName": self.table(), "TableStatus": "ACTIVE"}
        self.assertEqual(output(reply), {"TableDescription": schema})
        reply = self.call("DescribeTable", {"TableName": self.table()})
        self.assertEqual(reply, dict(OK, Table=dict(schema, ItemCount=1, TableSizeBytes=0)))

        ranged = {"id": {"S": "a"}, "at": {"S": "1"}, "v": {"S": "x"}, "n": {"N": "5"}}
        self.assertEqual(self.put(ranged), dict(OK, Attributes={"v": {"S": "x"}, "n": {"N": "5"}}))
        self.assertEqual(status(self.put({"id": {"S": "a"}, "w": {"S": "y"}})), OK)
        self.assertEqual(self.get("a", "1"), dict(OK, Item={"v": {"S": "x"}, "n": {"N": "5"}}))
        self.assertEqual(self.get("a"), dict(OK, Item={"w": {"S": "y"}}))
        for names, item in ((["v", "zz"], {"v": {"S": "x"}}), ([], {}), (["id", "n"], {"n": {"N": "5"}})):
            with self.subTest(AttributesToGet=names):
                self.assertEqual(self.get("a", "1", AttributesToGet=names), dict(OK, Item=item))

        self.assertEqual(self.delete("a", "1"), OK)
        self.assertEqual(self.get("a", "1"), OK)  # no "Item"
        self.assertEqual(self.get("a"), dict(OK, Item={"w": {"S": "y"}}))
        self.assertEqual(self.delete("never"), OK)

    def test_conditions_and_return_values(self):
        self.create("conditions")
        # (name, stored attributes or None, request, its extra members, status, output, stored after)
        cases = [
            ("exists false on a new item", None, "put", {"Expected": {"a": {"Exists": False}}},
             OK, {"Attributes": {"a": {"S": "new"}}}, {"a": {"S": "new"}}),
            ("exists false on a stored one", {"a": {"S": "old"}}, "put", {"Expected": {"a": {"Exists": False}}},
             CONDITION_FAILED, {}, {"a": {"S": "old"}}),
            ("exists true on a new item", None, "put", {"Expected": {"a": {"Exists": True}}},
             OK, {"Attributes": {"a": {"S": "new"}}}, {"a": {"S": "new"}}),
            ("value equal", {"a": {"S": "old"}}, "put", {"Expected": {"a": {"Value": {"S": "old"}}}},
             OK, {"Attributes": {"a": {"S": "new"}}}, {"a": {"S": "new"}}),
            ("value different", {"a": {"S": "old"}}, "put", {"Expected": {"a": {"Value": {"S": "OLD"}}}},
             CONDITION_FAILED, {}, {"a": {"S": "old"}}),
            ("value of text beyond Latin-1", {"a": {"S": "\u0100"}}, "put",
             {"Expected": {"a": {"Value": {"S": "\u0101"}}}}, CONDITION_FAILED, {}, {"a": {"S": "\u0100"}}),
            ("numbers as integers", {"a": {"N": "42"}}, "put", {"Expected": {"a": {"Value": {"N": "042"}}}},
             OK, {"Attributes": {"a": {"S": "new"}}}, {"a": {"S": "new"}}),
            ("numbers that differ", {"a": {"N": "42"}}, "put", {"Expected": {"a": {"Value": {"N": "43"}}}},
             CONDITION_FAILED, {}, {"a": {"N": "42"}}),
            ("all old on a new item", None, "put", {"ReturnValues": "ALL_OLD"},
             OK, {"Attributes": {}}, {"a": {"S": "new"}}),
            ("all old on a stored one", {"a": {"S": "old"}, "b": {"N": "1"}}, "put", {"ReturnValues": "ALL_OLD"},
             OK, {"Attributes": {"a": {"S": "old"}, "b": {"N": "1"}}}, {"a": {"S": "new"}}),
            ("delete all old", {"a": {"S": "old"}}, "delete", {"ReturnValues": "ALL_OLD"},
             OK, {"Attributes": {"a": {"S": "old"}}}, None),
            ("delete all old of nothing", None, "delete", {"ReturnValues": "ALL_OLD"},
             OK, {"Attributes": {}}, None),
            ("delete value different", {"a": {"S": "old"}}, "delete",
             {"Expected": {"a": {"Value": {"S": "x"}}}, "ReturnValues": "ALL_OLD"},
             CONDITION_FAILED, {"Attributes": {}}, {"a": {"S": "old"}}),
            ("delete exists true", {"a": {"S": "old"}}, "delete", {"Expected": {"a": {"Exists": True}}},
             OK, {}, None),
        ]
        for name, before, request, extra, want_status, want_output, after in cases:
            with self.subTest(name):
                self.assertEqual(status(self.delete("h", "r", "conditions")), OK)
                if before is not None:
                    self.assertEqual(status(self.put(dict(before, id={"S": "h"}, at={"S": "r"}), "conditions")),
                                     OK)
                if request == "put":
                    reply = self.put({"id": {"S": "h"}, "at": {"S": "r"}, "a": {"S": "new"}}, "conditions",
                                     **extra)
                else:
                    reply = self.delete("h", "r", "conditions", **extra)
                self.assertEqual(status(reply), want_status)
                self.assertEqual(output(reply), want_output)
                self.assertEqual(self.stored("h", "r", "conditions"), after)

    def test_result_codes(self):
        self.create("hashonly", key_schema(range_name=None))
        self.create("numeric", key_schema(hash_type="N"))
        self.create("codes")
        item = {"id": {"S": "a"}, "at": {"S": "1"}}
        cases = [
            ("table never created", "PutItem", {"TableName": self.table("never"), "Item": item},
             NOT_FOUND, "schema load failed rc 3"),
            ("schema without range key", "PutItem", {"TableName": self.table("hashonly"), "Item": item},
             NOT_FOUND, "wrond key rc1 0 rc2 2"),
            ("schema with a number key", "PutItem", {"TableName": self.table("numeric"), "Item": item},
             NOT_FOUND, "wrond key rc1 2 rc2 0"),
            ("never created, described", "DescribeTable", {"TableName": self.table("never")},
             NOT_FOUND, "schema load failed rc 3"),
            ("missing key attribute", "PutItem", {"TableName": self.table("codes"), "Item": {"at": {"S": "1"}}},
             INTERNAL_ERROR, "attr missing"),
            ("stem ..", "PutItem", {"TableName": self.table(".."), "Item": item},
             INTERNAL_ERROR, "table name refused"),
            ("key above U+00FF", "PutItem", {"TableName": self.table("codes"), "Item": {"id": {"S": "\u0101"}}},
             INTERNAL_ERROR, "key value has characters above U+00FF"),
            ("key above U+00FF, read", "GetItem", {"TableName": self.table("codes"), "Key": item_key("\u0101")},
             INTERNAL_ERROR, "key value has characters above U+00FF"),
            ("missing range key element", "DeleteItem",
             {"TableName": self.table("codes"), "Key": {"HashKeyElement": {"S": "a"}}},
             INTERNAL_ERROR, "range key missing"),
        ]
        for name, operation, body, want, line in cases:
            with self.subTest(name):
                before = len(self.server.log())
                reply = self.call(operation, body)
                self.assertEqual(status(reply), want)
                self.assertNotIn("Attributes", reply)
                self.assertIn(line, self.server.log()[before:])
        self.assertEqual(self.stored("a", "1", "codes"), None)

    def test_delete_table_closes_the_environment_and_keeps_its_data(self):
        self.create("kept")
        self.assertEqual(status(self.put({"id": {"S": "k"}, "v": {"S": "1"}}, "kept")), OK)
        self.assertTrue(self.open_files())
        files = sorted(os.listdir(self.data))

        self.assertEqual(self.call("DeleteTable", {"TableName": self.table("kept")}), OK)
        self.assertEqual(self.open_files(), set())
        self.assertEqual(sorted(os.listdir(self.data)), files)

        self.assertEqual(self.stored("k", "", "kept"), {"v": {"S": "1"}})
        self.assertTrue(self.open_files())
        self.assertEqual(status(self.call("DescribeTable", {"TableName": self.table("kept")})), OK)

    def test_delete_table_racing_with_puts(self):
        self.create("race")
        stop = threading.Event()
        unexpected = []

        def writer(number):
            with self.server.client() as client:
                i = 0
                while not stop.is_set():
                    hash_key = "%d-%d" % (number, i % 8)
                    for operation, body in (
                            ("PutItem", {"TableName": self.table("race"),
                                         "Item": {"id": {"S": hash_key}, "v": {"N": str(i)}}}),
                            ("GetItem", {"TableName": self.table("race"), "Key": item_key(hash_key)})):
                        reply = client.call(operation, body)
                        if status(reply) not in (OK, NOT_FOUND):
                            unexpected.append((operation, reply))
                    i += 1

        threads = [threading.Thread(target=writer, args=(n,)) for n in range(4)]
        for thread in threads:
            thread.start()
        try:
            with self.server.client() as deleter:
                for _ in range(10):
                    self.assertEqual(deleter.call("DeleteTable", {"TableName": self.table("race")}), OK)
        finally:
            stop.set()
            for thread in threads:
                thread.join()
        self.assertEqual(unexpected, [])
        self.assertIsNone(self.server.proc.poll())
        self.assertEqual(status(self.call("DescribeTable", {"TableName": self.table("race")})), OK)


def dump(path, database):
    """The (key, value) records of one database of a file, as db5.3_dump prints them."""
    text = subprocess.run([DB_DUMP, "-p", "-s", database, path], check=True, capture_output=True,
                          text=True).stdout
    lines = text.split("HEADER=END\n", 1)[1].split("DATA=END", 1)[0].splitlines()
    records = [line[1:] for line in lines]
    return list(zip(records[0::2], records[1::2]))


class LayoutTest(TableTestCase):
    def test_schema_and_items_on_disk(self):
        self.create()
        self.assertEqual(status(self.put({"id": {"S": "a"}, "at": {"S": "b"}, "v": {"N": "1"}})), OK)
        self.assertEqual(status(self.put({"id": {"S": "a"}, "w": {"S": "x"}})), OK)
        self.assertEqual(status(self.put({"id": {"S": "other"}, "at": {"S": "z"}})), OK)
        # DeleteTable closes the files, so what is on disk is complete.
        self.assertEqual(self.call("DeleteTable", {"TableName": self.table()}), OK)

        schema = dump(os.path.join(self.data, "orders"), "meta")
        self.assertEqual([k for k, _ in schema], ["0011tableschema"])
        self.assertEqual(schema[0][1], '{"CreationDateTime":123456,"KeySchema":'
                         '{"HashKeyElement":{"AttributeName":"id","AttributeType":"S"},'
                         '"RangeKeyElement":{"AttributeName":"at","AttributeType":"S"}},'
                         '"ProvisionedThroughput":{"ReadCapacityUnits":5,"WriteCapacityUnits":5},'
                         '"TableName":"%s","TableStatus":"ACTIVE"}' % self.table())

        def bucket_file(hash_key):
            return os.path.join(self.data, "orders_%02x.db" % hashlib.md5(hash_key.encode()).digest()[3])

        self.assertEqual(bucket_file("a"), os.path.join(self.data, "orders_b9.db"))
        self.assertEqual(dump(bucket_file("a"), "data"),
                         [("0001a", '{"w":{"S":"x"}}'), ("0001ab", '{"v":{"N":"1"}}')])
        self.assertEqual(dump(bucket_file("other"), "data"), [("0005otherz", "{}")])


class CrashSafetyTest(unittest.TestCase):
    """In sync mode, every put that was answered survives a SIGKILL of the server."""

    def test_acknowledged_puts_survive_a_kill(self):
        data = tempfile.mkdtemp(prefix="tabrix-data-")
        self.addCleanup(shutil.rmtree, data, True)
        table = data + "|crash"
        count = 60
        server = Server()
        self.addCleanup(server.stop)
        server.wait_listening()
        with server.client() as client:
            self.assertEqual(status(client.call("CreateTable", {"TableName": table, "KeySchema": key_schema()})), OK)
            for i in range(count):
                reply = client.call("PutItem", {"TableName": table, "Item": {"id": {"S": "k%d" % i}, "v": {"N": str(i)}}})
                self.assertEqual(status(reply), OK)

        restarted = server.kill_and_restart()
        self.addCleanup(restarted.stop)
        with restarted.client() as client:
            for i in range(count):
                reply = client.call("GetItem", {"TableName": table, "Key": item_key("k%d" % i)})
                self.assertEqual(reply, dict(OK, Item={"v": {"N": str(i)}}), i)

if __name__ == "__main__":
    unittest.main()
