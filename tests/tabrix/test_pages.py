"""Query and Scan through tabrixd's loopback port, page by page against a model of the table."""
import itertools
import os
import random
import unittest

from table_model import HASH_NAME, OPERATORS, RANGE_NAME, TableModel, bucket, data, text
from tabrix_client import output
from tabrix_server import ServedTablesTestCase

# Range keys at the edges of the byte order.
EDGE_RANGE_KEYS = [b"", b"\x00", b"\x7f", b"\x80", b"\xff", b"\xff\x01"]
RANGE_ALPHABET = b"\x00a b\x7f\x80\xff"


def hash_key_in_bucket(number):
    """A hash key whose bucket is number."""
    for n in itertools.count():
        candidate = b"b%d" % n
        if bucket(candidate) == number:
            return candidate


def key_value(data_bytes):
    return {"S": text(data_bytes)}


def resume_key(last):
    """"ExclusiveStartKey" from a page's "LastEvaluatedKey", as a client builds it."""
    return {"HashKeyElement": {"S": last["HashKeyElement"]}, "RangeKeyElement": {"S": last["RangeKeyElement"]}}


class PagesTest(ServedTablesTestCase):
    """One server for the whole class; each test makes its own tables."""

    DATA_IN_MEMORY = True
    tables = itertools.count()

    def create_table(self):
        # An environment of its own: a full Scan opens all 256 item files of a table.
        directory = os.path.join(self.data, "env%d" % next(self.tables))
        os.mkdir(directory)
        name = directory + "|t"
        reply = self.call("CreateTable", {
            "TableName": name,
            "KeySchema": {"HashKeyElement": {"AttributeName": HASH_NAME, "AttributeType": "S"},
                          "RangeKeyElement": {"AttributeName": RANGE_NAME, "AttributeType": "S"}},
            "ProvisionedThroughput": {"ReadCapacityUnits": 5, "WriteCapacityUnits": 5}})
        self.assertEqual(reply["__rc"], 200, reply)
        return name, TableModel()

    def put(self, table, model, hash_key, range_key, attributes):
        item = dict(attributes)
        item[HASH_NAME] = key_value(hash_key)
        item[RANGE_NAME] = key_value(range_key)
        reply = self.call("PutItem", {"TableName": table, "Item": item})
        self.assertEqual(reply["__rc"], 200, reply)
        model.put(hash_key, range_key, attributes)

    def delete(self, table, model, hash_key, range_key):
        reply = self.call("DeleteItem", {"TableName": table, "Key": {
            "HashKeyElement": key_value(hash_key), "RangeKeyElement": key_value(range_key)}})
        self.assertEqual(reply["__rc"], 200, reply)
        model.delete(hash_key, range_key)

    def page(self, operation, request):
        reply = self.call(operation, request)
        if reply.get("__rc") != 200:
            self.fail("%r answered %r; log:\n%s" % (request, reply, self.server.log()[-3000:]))
        return output(reply)

    def check_pages(self, operation, table, model, request):
        """Every page of a request, each checked against the model; the pages' items."""
        predict = model.query if operation == "Query" else model.scan
        request = dict(request, TableName=table)
        pages = []
        for _ in range(1000):
            expected = predict(request)
            got = self.page(operation, request)
            self.assertEqual(got, expected, "%s %r, page %d" % (operation, request, len(pages)))
            pages.append(got.get("Items", []))
            if "LastEvaluatedKey" not in got:
                return pages
            request["ExclusiveStartKey"] = resume_key(got["LastEvaluatedKey"])
        self.fail("no last page")


class ModelTest(PagesTest):
    """Seeded random tables and requests; every page must be what the model predicts."""

    def random_table(self, rng):
        table, model = self.create_table()
        hash_keys = [b"", b"h", b"\xff", hash_key_in_bucket(0x00), hash_key_in_bucket(0xff),
                     hash_key_in_bucket(0x00) + b"x"]
        for hash_key in hash_keys:
            ranges = set(rng.sample(EDGE_RANGE_KEYS, rng.randint(2, len(EDGE_RANGE_KEYS))))
            for _ in range(rng.randint(0, 6)):
                ranges.add(bytes(rng.choice(RANGE_ALPHABET) for _ in range(rng.randint(1, 3))))
            for range_key in sorted(ranges):
                attributes = {"v": {"S": "%d" % rng.randint(0, 99)}}
                if rng.random() < 0.5:
                    attributes["n"] = {"N": "%d" % rng.randint(-5, 5)}
                self.put(table, model, hash_key, range_key, attributes)
        return table, model, hash_keys

    def random_value(self, rng):
        if rng.random() < 0.5:
            return rng.choice(EDGE_RANGE_KEYS)
        return bytes(rng.choice(RANGE_ALPHABET) for _ in range(rng.randint(0, 2)))

    def random_condition(self, rng):
        op = rng.choice(OPERATORS + ("eq",))
        count = 2 if op == "BETWEEN" else 1
        return {"ComparisonOperator": op,
                "AttributeValueList": [key_value(self.random_value(rng)) for _ in range(count)]}

    def random_common(self, rng, request):
        limit = rng.choice([1, 2, 0, -1, 128, None])
        if limit is not None:
            request["Limit"] = limit
        if rng.random() < 0.3:
            request["Count"] = rng.random() < 0.7
        attributes = rng.choice([None, [], ["v"], ["n", "zz"], [HASH_NAME]])
        if attributes is not None:
            request["AttributesToGet"] = attributes
        return request

    def test_query_pages_match_the_model(self):
        for seed in range(3):
            rng = random.Random(seed)
            table, model, hash_keys = self.random_table(rng)
            for _ in range(40):
                request = {"HashKeyValue": key_value(rng.choice(hash_keys + [b"absent"]))}
                if rng.random() < 0.5:
                    request["ScanIndexForward"] = rng.random() < 0.5
                if rng.random() < 0.7:
                    request["RangeKeyCondition"] = self.random_condition(rng)
                self.check_pages("Query", table, model, self.random_common(rng, request))

    def test_scan_pages_match_the_model(self):
        # One table: the first Scan of a table creates all its 256 item files.
        rng = random.Random(100)
        table, model, _ = self.random_table(rng)
        for _ in range(25):
            request = {}
            if rng.random() < 0.6:
                names = rng.sample([HASH_NAME, RANGE_NAME, "v"], rng.randint(1, 3))
                request["ScanFilter"] = {name: self.random_condition(rng) for name in names}
            self.check_pages("Scan", table, model, self.random_common(rng, request))

    def test_edge_keys_in_both_directions(self):
        table, model = self.create_table()
        edge_hashes = [b"", hash_key_in_bucket(0x00), hash_key_in_bucket(0xff)]
        for hash_key in edge_hashes:
            for range_key in EDGE_RANGE_KEYS:
                self.put(table, model, hash_key, range_key, {"v": key_value(range_key)})
        descending = [text(r) for r in reversed(EDGE_RANGE_KEYS)]
        for hash_key in edge_hashes:
            for limit in (1, 2, 128):
                pages = self.check_pages("Query", table, model, {
                    "HashKeyValue": key_value(hash_key), "ScanIndexForward": False, "Limit": limit})
                got = [item[RANGE_NAME]["S"] for page in pages for item in page]
                self.assertEqual(got, descending)
        for limit in (1, 5, 0):
            pages = self.check_pages("Scan", table, model, {"Limit": limit})
            self.assertEqual(sum(len(page) for page in pages), len(model.items))


class ChangeTest(PagesTest):
    """Items inserted and deleted between pages: those present throughout come back once."""

    def test_query_and_scan_under_change(self):
        rng = random.Random(7)
        table, model = self.create_table()
        stable_hash = b"s"
        stable = {b"%02d" % (2 * i) for i in range(30)}
        for range_key in stable:
            self.put(table, model, stable_hash, range_key, {})
        for n in range(20):
            self.put(table, model, b"k%d" % n, b"r", {})

        def churn():
            for _ in range(3):
                range_key = b"%02d" % rng.randrange(0, 60, 2) + b"x"  # between the stable keys
                if rng.random() < 0.5:
                    self.put(table, model, stable_hash, range_key, {})
                else:
                    self.delete(table, model, stable_hash, range_key)
                other = b"k%d" % rng.randrange(20, 40)
                if rng.random() < 0.5:
                    self.put(table, model, other, b"r", {})
                else:
                    self.delete(table, model, other, b"r")

        def walk(operation, request, key_of):
            request = dict(request, TableName=table)
            seen = []
            while True:
                reply = self.page(operation, request)
                self.assertEqual(reply, (model.query if operation == "Query" else model.scan)(request))
                seen += [key_of(item) for item in reply["Items"]]
                if "LastEvaluatedKey" not in reply:
                    return seen
                request["ExclusiveStartKey"] = resume_key(reply["LastEvaluatedKey"])
                churn()

        for forward in (True, False):
            seen = walk("Query", {"HashKeyValue": key_value(stable_hash), "Limit": 4, "ScanIndexForward": forward},
                        lambda item: data(item[RANGE_NAME]["S"]))
            for range_key in stable:
                self.assertEqual(seen.count(range_key), 1, (forward, range_key))
            # A resume point deleted between pages, in both directions.
            first = self.page("Query", {"TableName": table, "HashKeyValue": key_value(stable_hash),
                                        "Limit": 3, "ScanIndexForward": forward})
            last = first["LastEvaluatedKey"]
            self.delete(table, model, stable_hash, data(last["RangeKeyElement"]))
            request = {"TableName": table, "ExclusiveStartKey": resume_key(last), "ScanIndexForward": forward}
            rest = self.page("Query", request)
            self.assertEqual(rest, model.query(request))
            returned = [item[RANGE_NAME]["S"] for item in first["Items"] + rest["Items"]]
            self.assertEqual(len(returned), len(set(returned)))
            self.put(table, model, stable_hash, data(last["RangeKeyElement"]), {})

        seen = walk("Scan", {"Limit": 5}, lambda item: (data(item[HASH_NAME]["S"]), data(item[RANGE_NAME]["S"])))
        for key in [(stable_hash, r) for r in stable] + [(b"k%d" % n, b"r") for n in range(20)]:
            self.assertEqual(seen.count(key), 1, key)


class ConditionErrorTest(PagesTest):
    """Malformed conditions answer result 2 with the reason in the log."""

    def test_malformed_conditions(self):
        table, model = self.create_table()
        self.put(table, model, b"h", b"a", {})
        cases = [
            ({"ComparisonOperator": "EQ"}, "attr value list missing"),
            ({"ComparisonOperator": "EQ", "AttributeValueList": [{"S": "a"}, {"S": "b"}]},
             "incomplete value list count 2"),
            ({"ComparisonOperator": "BETWEEN", "AttributeValueList": [{"S": "a"}]},
             "incomplete value list count 1"),
            ({"ComparisonOperator": "GE", "AttributeValueList": [{"N": "5"}]}, "wrong key"),
        ]
        for condition, line in cases:
            for operation, body, members in (
                    ("Query", {"HashKeyValue": {"S": "h"}, "RangeKeyCondition": condition},
                     {"Count": 0, "Items": []}),
                    ("Scan", {"ScanFilter": {RANGE_NAME: condition}}, {"Count": 0, "ScannedCount": 0, "Items": []})):
                with self.subTest(operation=operation, line=line):
                    reply = self.call(operation, dict(body, TableName=table))
                    self.assertEqual(reply["__rc"], 400)
                    self.assertEqual(reply["__type"], "InternalServerError")
                    self.assertEqual(output(reply), members)
                    self.server.wait_for_log("[ERROR] bdbrequest ")
                    self.server.wait_for_log(line)


if __name__ == "__main__":
    unittest.main()
