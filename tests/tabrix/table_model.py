"""A model of one table of tabrixd that predicts Query and Scan pages.

Keys are byte strings (the Latin-1 bytes of the request texts). An item lives in bucket
byte 3 of the MD5 digest of its hash key; a bucket file holds its records in the order of
their record keys: the hash key's length as "%04d", the hash key, the range key, compared as
unsigned bytes. The model keeps the items in a dict and walks sorted lists of record keys
as the server walks its bucket files.
"""
import bisect
import hashlib

HASH_NAME = "id"
RANGE_NAME = "at"
OPERATORS = ("EQ", "LE", "LT", "GE", "GT", "BEGINS_WITH", "BETWEEN")
DEFAULT_LIMIT = 128


def text(data):
    """The request text of a byte string."""
    return data.decode("latin-1")


def data(value):
    """The byte string of a reply text."""
    return value.encode("latin-1")


def bucket(hash_key):
    return hashlib.md5(hash_key).digest()[3]


def record_key(hash_key, range_key):
    return b"%04d" % len(hash_key) + hash_key + range_key


def split_key(key):
    length = int(key[:4])
    return key[4:4 + length], key[4 + length:]


def key_after_prefix(prefix):
    """The first key above every key that begins with prefix."""
    stripped = prefix.rstrip(b"\xff")
    return stripped[:-1] + bytes([stripped[-1] + 1])


def condition_values(condition):
    values = [data(v["S"]) for v in condition["AttributeValueList"]]
    return values[0], values[1] if len(values) > 1 else b""


def compare(key, condition):
    """(match, stop) of a key value against a condition, as the server tests it."""
    if not condition or "ComparisonOperator" not in condition:
        return True, False
    op = condition["ComparisonOperator"]
    first, second = condition_values(condition)
    if op == "EQ":
        return key == first, key != first
    if op == "LE":
        return key <= first, False
    if op == "LT":
        return key < first, False
    if op == "GE":
        return key >= first, False
    if op == "GT":
        return key > first, False
    if op == "BEGINS_WITH":
        match = key.startswith(first)
        return match, not match
    if op == "BETWEEN":
        return first <= key <= second, key > second
    return True, False


class TableModel:
    def __init__(self):
        self.items = {}  # (hash key, range key) -> attributes without the keys

    def put(self, hash_key, range_key, attributes):
        self.items[(hash_key, range_key)] = dict(attributes)

    def delete(self, hash_key, range_key):
        self.items.pop((hash_key, range_key), None)

    def bucket_keys(self, number):
        return sorted(record_key(h, r) for (h, r) in self.items if bucket(h) == number)

    def returned_item(self, hash_key, range_key, attributes_to_get):
        item = dict(self.items[(hash_key, range_key)])
        item[HASH_NAME] = {"S": text(hash_key)}
        item[RANGE_NAME] = {"S": text(range_key)}
        if attributes_to_get:
            kept = set(attributes_to_get) | {HASH_NAME, RANGE_NAME}
            item = {name: value for name, value in item.items() if name in kept}
        return item

    @staticmethod
    def page_reply(request, count, items, last, scanned=None):
        reply = {"Count": count}
        if scanned is not None:
            reply["ScannedCount"] = scanned
        if not request.get("Count", False):
            reply["Items"] = items
        if last is not None:
            reply["LastEvaluatedKey"] = {"HashKeyElement": text(last[0]), "RangeKeyElement": text(last[1])}
        return reply

    def query(self, request):
        """The reply members of a Query request."""
        resume = request.get("ExclusiveStartKey")
        if resume is not None:
            hash_key = data(resume["HashKeyElement"]["S"])
            resume_range = data(resume["RangeKeyElement"]["S"])
        else:
            hash_key = data(request["HashKeyValue"]["S"])
        condition = request.get("RangeKeyCondition", {})
        has_op = "ComparisonOperator" in condition
        forward = request.get("ScanIndexForward", True)
        if has_op and condition["ComparisonOperator"] in OPERATORS:
            forward = condition["ComparisonOperator"] not in ("LE", "LT")
        limit = request.get("Limit", DEFAULT_LIMIT)

        prefix = record_key(hash_key, b"")
        if resume is not None:
            start = prefix + resume_range
        elif has_op:
            start = prefix + condition_values(condition)[0]
        else:
            start = prefix if forward else key_after_prefix(prefix)

        keys = self.bucket_keys(bucket(hash_key))
        at = bisect.bisect_left(keys, start)
        if forward:
            if resume is not None and at < len(keys) and keys[at] == start:
                at += 1
            walk = keys[at:]
        else:
            if at < len(keys) and (resume is not None or not keys[at].startswith(prefix)):
                at -= 1
            elif at == len(keys):
                at = len(keys) - 1
            walk = keys[at::-1] if at >= 0 else []

        items, matches, remaining, last = [], 0, limit, None
        for key in walk:
            if not key.startswith(prefix):
                break
            range_key = key[len(prefix):]
            match, stop = compare(range_key, condition)
            if match:
                matches += 1
                items.append(self.returned_item(hash_key, range_key, request.get("AttributesToGet")))
            if stop:
                break
            remaining -= 1
            if remaining <= 0 and matches > 0:
                last = (hash_key, range_key)
                break
        return self.page_reply(request, matches, items, last)

    def scan(self, request):
        """The reply members of a Scan request."""
        resume = request.get("ExclusiveStartKey")
        limit = request.get("Limit", DEFAULT_LIMIT)
        limited = limit > 0
        filters = request.get("ScanFilter", {})
        hash_filter, range_filter = filters.get(HASH_NAME), filters.get(RANGE_NAME)

        first_bucket, start = 0, None
        if resume is not None:
            resume_hash = data(resume["HashKeyElement"]["S"])
            start = record_key(resume_hash, data(resume["RangeKeyElement"]["S"]))
            first_bucket = bucket(resume_hash)

        items, matches, examined, last = [], 0, 0, None
        for number in range(first_bucket, 256):
            keys = self.bucket_keys(number)
            if start is not None:
                at = bisect.bisect_left(keys, start)
                if at < len(keys) and keys[at] == start:
                    at += 1
                keys = keys[at:]
                start = None
            for key in keys:
                hash_key, range_key = split_key(key)
                examined += 1
                match = True
                if hash_filter is not None:
                    match = compare(hash_key, hash_filter)[0]
                if match and range_filter is not None:
                    match = compare(range_key, range_filter)[0]
                if match:
                    matches += 1
                    items.append(self.returned_item(hash_key, range_key, request.get("AttributesToGet")))
                if limited:
                    limit -= 1
                    if limit == 0:
                        last = (hash_key, range_key)
                        break
            if last is not None:
                break
        return self.page_reply(request, matches, items, last, scanned=examined)
