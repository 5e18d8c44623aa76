// Query and Scan on real environments: the records a page examines and returns, where the
// next page resumes, and what a malformed request or a damaged record answers. Items are
// written through the record layer, as PutItem stores them.
#include <db_cxx.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QVariantList>
#include <atomic>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tabrix/bdbrequest.h"
#include "tabrix/json.h"
#include "tabrix/resultcodes.h"
#include "tabrix/settings.h"
#include "tabrix/store/bdbindex.h"
#include "tabrix/store/bdbobjtable.h"
#include "tabrix/store/bdbtxn.h"
#include "tabrix/store/tablelayout.h"
#include "tabrix/tests/ops_test_support.h"

namespace {

using Strings = std::vector<std::string>;

using opstest::json;

// Each byte becomes one Latin-1 character, so any byte from 0 to 255 survives the trip into a key
// and back through latin1Bytes.
QVariantMap s(const QByteArray& bytes) { return {{"S", QString::fromLatin1(bytes)}}; }

// The condition form used by RangeKeyCondition and by the members of ScanFilter.
QVariantMap condition(const char* op, const QVariantList& values) {
  return {{"ComparisonOperator", op}, {"AttributeValueList", values}};
}
// The common case of a single S value.
QVariantMap condition(const char* op, const QByteArray& value) { return condition(op, QVariantList{s(value)}); }

// Built from an opstest::Reply by aggregate initialisation in run, adding readers for page
// replies.
struct Reply : opstest::Reply {
  QVariantList items() const { return map.value("Items").toList(); }
  // The values of one key attribute of the returned items, in order.
  // With no name, "hash/range" of each item.
  Strings keys(const char* name = "at") const {
    // Keys are turned back into bytes with latin1Bytes, so ranges such as 0xFF compare equal to
    // the bytes written.
    Strings out;
    for (const QVariant& variant : items()) {
      QVariantMap item = variant.toMap();
      auto key = [&](const char* attribute) {
        return latin1Bytes(item.value(attribute).toMap().value("S")).toStdString();
      };
      out.push_back(name ? key(name) : key("id") + "/" + key("at"));
    }
    return out;
  }
  // A page without "LastEvaluatedKey" is the last page of its request.
  bool hasLast() const { return map.contains("LastEvaluatedKey"); }
  std::string lastHash() const {
    return latin1Bytes(map.value("LastEvaluatedKey").toMap().value("HashKeyElement")).toStdString();
  }
  std::string lastRange() const {
    return latin1Bytes(map.value("LastEvaluatedKey").toMap().value("RangeKeyElement")).toStdString();
  }
  // "ExclusiveStartKey" for the next page, as a client builds it from "LastEvaluatedKey".
  QVariantMap resumeKey() const {
    return {{"HashKeyElement", s(QByteArray::fromStdString(lastHash()))},
            {"RangeKeyElement", s(QByteArray::fromStdString(lastRange()))}};
  }
};

// Tables on a memory file system where there is one: a table's first Scan creates its 256
// item files, each with a synchronous write.
class PagesTest : public bdbtest::RegistryFixture {
 protected:
  PagesTest() : RegistryFixture(true) {}
  // The schema record must exist before any Query or Scan, which read the key attribute names from
  // it.
  void SetUp() override {
    RegistryFixture::SetUp();
    ASSERT_EQ(opstest::putSchemaRecord(&request_, table(), json(opstest::kOrdersSchema)), 0);
  }

  QByteArray table() const { return tableName(); }

  // resolveEnv comes before resolveDb, in the same order as the helpers in ops_test_support.
  BDBIndex* bucketDb(uint32_t bucket) {
    BDBEnv* env = nullptr;
    EXPECT_EQ(request_.resolveEnv(table(), true, &env), 0);
    BDBIndex* out = nullptr;
    EXPECT_EQ(request_.resolveDb(itemFileName(table(), bucket), kDataDatabase, &out), 0);
    return out;
  }

  void put(const QByteArray& hash, const QByteArray& range, QVariantMap attributes = {}) {
    ASSERT_EQ(opstest::putItemRecord(&request_, table(), hash, range, attributes), 0);
  }
  // Writes the key and value bytes exactly as given, with no recordKey or JSON step. This makes it
  // possible to plant damaged records and records placed in the wrong bucket.
  void putRaw(uint32_t bucket, const QByteArray& key, const QByteArray& value) {
    BDBTxn txn;
    ASSERT_EQ(txn.begin(conn_.botEnv(), 0), 0);
    ASSERT_EQ(bucketDb(bucket)->putBytes(&txn, key, value, 0), 0);
    ASSERT_EQ(txn.commit(commitFlags), 0);
  }
  // Deletes one item's record from the bucket file of its hash key, to remove a resume point
  // between pages.
  void remove(const QByteArray& hash, const QByteArray& range) {
    BDBIndex* index = bucketDb(hashBucket(hash));
    BDBTxn txn;
    ASSERT_EQ(txn.begin(conn_.botEnv(), 0), 0);
    ASSERT_EQ(index->delBytes(&txn, recordKey(hash, range), 0), 0);
    ASSERT_EQ(txn.commit(commitFlags), 0);
  }

  // Each call goes through dispatch with a new request object. Nothing carries from one page to
  // the next except what the body holds.
  Reply run(const char* op, QVariantMap body) {
    body.insert("TableName", QString::fromLatin1(table()));
    return {opstest::dispatch(&registry_, op, body)};
  }
  Reply query(const QByteArray& hash, QVariantMap body = {}) {
    // A resumed query gets its hash key only from ExclusiveStartKey.
    if (!body.contains("ExclusiveStartKey")) body.insert("HashKeyValue", s(hash));
    return run("DynamoDB_20111205.Query", body);
  }
  Reply scan(QVariantMap body = {}) { return run("DynamoDB_20111205.Scan", body); }

  // Every page of a request, resumed from each "LastEvaluatedKey": the keys of each page.
  std::vector<Strings> pages(bool isQuery, const QByteArray& hash, QVariantMap body, const char* key = "at") {
    std::vector<Strings> out;
    for (int guard = 0; guard < 1000; ++guard) {
      Reply reply = isQuery ? query(hash, body) : scan(body);
      EXPECT_EQ(reply.rc, 0);
      out.push_back(reply.keys(key));
      if (reply.rc != 0 || !reply.hasLast()) break;
      body.insert("ExclusiveStartKey", reply.resumeKey());
    }
    return out;
  }

  BDBObjTable conn_{256};
  BDBRequest request_{&registry_, &conn_, 1024};
};

// --- Query ---

TEST_F(PagesTest, QueryPagesThroughOneHashKeyInRangeOrder) {
  // Written out of order, the five range keys come back sorted. The records of "g" and "hh" must
  // not show up in queries of "h".
  for (const char* range : {"e", "a", "c", "b", "d"}) put("h", range, {{"v", s(range)}});
  put("g", "a");  // other hash keys, in the same bucket or not, stay out
  put("hh", "a");
  // Five records at Limit 2 give pages of 2, 2 and 1. The page of one ends short of its limit and
  // has no resume key. Descending order pages the same way from the top.
  EXPECT_EQ(pages(true, "h", {{"Limit", 2}}), (std::vector<Strings>{{"a", "b"}, {"c", "d"}, {"e"}}));
  EXPECT_EQ(pages(true, "h", {{"Limit", 2}, {"ScanIndexForward", false}}),
            (std::vector<Strings>{{"e", "d"}, {"c", "b"}, {"a"}}));

  // LastEvaluatedKey holds the keys of the page's last returned item, here h/b.
  Reply first = query("h", {{"Limit", 2}});
  EXPECT_EQ(first.map.value("Count").toInt(), 2);
  EXPECT_EQ(first.lastHash(), "h");
  EXPECT_EQ(first.lastRange(), "b");
  // Items carry both keys from the record key, and their stored attributes.
  EXPECT_EQ(toJson(first.items()[0]), R"({"at":{"S":"a"},"id":{"S":"h"},"v":{"S":"a"}})");

  // An unknown hash key is still a success: Count 0, an empty Items list and no resume key.
  Reply none = query("nothing here");
  EXPECT_EQ(none.rc, 0);
  EXPECT_EQ(none.map.value("Count").toInt(), 0);
  EXPECT_TRUE(none.map.contains("Items"));
  EXPECT_TRUE(none.items().isEmpty());
  EXPECT_FALSE(none.hasLast());
}

TEST_F(PagesTest, QueryLimitCountsExaminedRecordsButAPageHoldsAMatch) {
  // With GT "m" and Limit 1, the page holds "n", the first match, and resumes from it. Limits of 0
  // or below act as one match with a resume key.
  for (const char* range : {"m", "n", "p"}) put("h", range);
  Reply gt = query("h", {{"Limit", 1}, {"RangeKeyCondition", condition("GT", "m")}});
  EXPECT_EQ(gt.keys(), (Strings{"n"}));
  EXPECT_EQ(gt.lastRange(), "n");
  // Limit 0 or below: the first match only, with a resume key, down to the lowest number.
  for (qlonglong limit : {0LL, -1LL, std::numeric_limits<qlonglong>::min()}) {
    Reply one = query("h", {{"Limit", limit}});
    EXPECT_EQ(one.keys(), (Strings{"m"})) << limit;
    EXPECT_EQ(one.lastRange(), "m") << limit;
  }
  // The default limit is 128.
  for (int i = 0; i < 130; ++i) put("many", QByteArray::number(1000 + i));
  Reply page = query("many");
  EXPECT_EQ(page.items().size(), 128);
  EXPECT_EQ(page.lastRange(), "1127");
}

TEST_F(PagesTest, QueryOperatorsChooseTheirDirection) {
  // Empty and NUL keys and the bytes around 0x7F/0x80 and 0xFF show that keys sort as unsigned
  // bytes, with "" before "\0".
  const QByteArray ranges[] = {"", QByteArray(1, '\0'), "a", "b", "ba", "c", "\x7f", "\x80", "\xff", "\xff\x01"};
  for (const QByteArray& range : ranges) put("h", range);
  struct Row {
    QVariantMap condition;
    bool forwardAsked;
    Strings expected;
  };
  // The results show that the operator decides the direction, whatever ScanIndexForward says. LT
  // and LE read downward from the bound. EQ, GT, GE, BEGINS_WITH and BETWEEN read upward. The
  // lowercase "eq" is not matched as EQ, and it returns every key from "b" upward in forward
  // order.
  const std::vector<Row> rows = {
      {condition("EQ", "b"), false, {"b"}},
      {condition("LT", "b"), true, {"a", std::string(1, '\0'), ""}},
      {condition("LE", "b"), true, {"b", "a", std::string(1, '\0'), ""}},
      {condition("GT", "c"), false, {"\x7f", "\x80", "\xff", "\xff\x01"}},
      {condition("GE", "\xff"), false, {"\xff", "\xff\x01"}},
      {condition("BEGINS_WITH", "b"), false, {"b", "ba"}},
      {condition("BEGINS_WITH", ""), true, {"", std::string(1, '\0'), "a", "b", "ba", "c", "\x7f", "\x80", "\xff", "\xff\x01"}},
      {condition("BETWEEN", QVariantList{s("a"), s("c")}), false, {"a", "b", "ba", "c"}},
      {condition("eq", "b"), true, {"b", "ba", "c", "\x7f", "\x80", "\xff", "\xff\x01"}},
  };
  // Every row fits in one default page, so no reply carries a resume key.
  for (const Row& row : rows) {
    Reply reply = query("h", {{"RangeKeyCondition", row.condition}, {"ScanIndexForward", row.forwardAsked}});
    EXPECT_EQ(reply.rc, 0);
    EXPECT_EQ(reply.keys(), row.expected) << toJson(row.condition).constData();
    EXPECT_FALSE(reply.hasLast());
  }
}

TEST_F(PagesTest, QueryBackwardWithoutConditionReturnsEveryRangeKey) {
  // Keys that begin with 0xFF too; the hash key's records are the last of their file.
  const QByteArray ranges[] = {"", "\x7f", "\x80", "\xff", "\xff\x01", "\xff\xff\xff"};
  for (const QByteArray& range : ranges) put("h", range);
  // The expected descending order: the longest 0xFF key first and the empty key last.
  Strings descending = {"\xff\xff\xff", "\xff\x01", "\xff", "\x80", "\x7f", ""};
  EXPECT_EQ(query("h", {{"ScanIndexForward", false}}).keys(), descending);
  // Also for a hash key of 0xFF bytes, whose key prefix ends in them.
  const QByteArray ffHash("\xff\xff");
  // The 0xFF hash key is written alongside "h", and a longer hash key that starts with the same
  // bytes is added after it. That key's "z" must not be returned.
  for (const QByteArray& range : ranges) put(ffHash, range);
  put("\xff\xff\xff", "z");
  EXPECT_EQ(query(ffHash, {{"ScanIndexForward", false}}).keys(), descending);
}

TEST_F(PagesTest, QueryResumesAfterAPageThatEndedOnAnEmptyRangeKey) {
  // Paging ascending and descending one key at a time. The empty range key must act as a real
  // resume point, not as the absence of one.
  for (const char* range : {"", "a", "b"}) put("h", range);
  // Limit 1 over three records gives a fourth, empty page: the third page was full, so it still
  // carried a resume key.
  EXPECT_EQ(pages(true, "h", {{"Limit", 1}}), (std::vector<Strings>{{""}, {"a"}, {"b"}, {}}));
  Reply first = query("h", {{"Limit", 1}});
  EXPECT_TRUE(first.hasLast());
  EXPECT_EQ(first.lastRange(), "");
  EXPECT_EQ(pages(true, "h", {{"Limit", 1}, {"ScanIndexForward", false}}),
            (std::vector<Strings>{{"b"}, {"a"}, {""}, {}}));
}

TEST_F(PagesTest, QueryResumeSkipsTheResumePointEvenWhenItWasDeleted) {
  // In each direction the resume point is deleted before the next page. Forward resumes after "b"
  // and gets c, d. Backward resumes below "d" and gets c, b. The record is written back so the
  // other direction starts from all five.
  for (const char* range : {"a", "b", "c", "d", "e"}) put("h", range);
  for (bool forward : {true, false}) {
    Reply first = query("h", {{"Limit", 2}, {"ScanIndexForward", forward}});
    ASSERT_EQ(first.keys(), forward ? (Strings{"a", "b"}) : (Strings{"e", "d"}));
    remove("h", forward ? "b" : "d");
    Reply next = query("h", {{"Limit", 2}, {"ScanIndexForward", forward}, {"ExclusiveStartKey", first.resumeKey()}});
    EXPECT_EQ(next.keys(), forward ? (Strings{"c", "d"}) : (Strings{"c", "b"}));
    put("h", forward ? "b" : "d");
  }
}

TEST_F(PagesTest, QueryPagesUnderAStoppingCondition) {
  // "ac" fails BEGINS_WITH "ab". With Limit 1 the page holding "ab2" is full and gets a resume
  // key, so a third, empty page follows.
  for (const char* range : {"ab1", "ab2", "ac"}) put("h", range);
  QVariantMap body{{"Limit", 1}, {"RangeKeyCondition", condition("BEGINS_WITH", "ab")}};
  EXPECT_EQ(pages(true, "h", body), (std::vector<Strings>{{"ab1"}, {"ab2"}, {}}));
  // Count true: the count and the resume key, no items.
  body.insert("Count", true);
  Reply counted = query("h", body);
  EXPECT_EQ(counted.map.value("Count").toInt(), 1);
  EXPECT_EQ(counted.lastRange(), "ab1");
  EXPECT_FALSE(counted.map.contains("Items"));
}

TEST_F(PagesTest, QueryFindsAnEmptyHashKeyInItsOwnBucket) {
  // Only the bucket of the hash key is read. An empty hash key planted in bucket 00 stays out, and
  // so does another hash key stored in bucket d9.
  ASSERT_EQ(hashBucket(""), 0xd9u);
  put("", "x");
  put("", "y");
  // A record of bucket 00 (and one of bucket d9 whose hash key is not empty) stays out.
  putRaw(0x00, recordKey("", "wrong bucket"), "{}");
  putRaw(0xd9, recordKey("q", "other hash key"), "{}");
  EXPECT_EQ(pages(true, "", {{"Limit", 1}}), (std::vector<Strings>{{"x"}, {"y"}, {}}));
  EXPECT_EQ(query("", {{"ScanIndexForward", false}}).keys(), (Strings{"y", "x"}));
  EXPECT_EQ(query("", {{"RangeKeyCondition", condition("GE", "")}}).keys(), (Strings{"x", "y"}));
}

TEST_F(PagesTest, QueryProjectsButKeepsTheKeys) {
  // The stored "id" attribute is replaced by the key from the record, "h". The unknown name "zz"
  // in AttributesToGet is simply absent.
  put("h", "a", {{"x", s("1")}, {"y", s("2")}, {"id", s("stored id")}});
  EXPECT_EQ(toJson(query("h", {{"AttributesToGet", QVariantList{"y", "zz"}}}).items()),
            R"([{"at":{"S":"a"},"id":{"S":"h"},"y":{"S":"2"}}])");
  // An empty list projects nothing away.
  EXPECT_EQ(toJson(query("h", {{"AttributesToGet", QVariantList{}}}).items()),
            R"([{"at":{"S":"a"},"id":{"S":"h"},"x":{"S":"1"},"y":{"S":"2"}}])");
}

TEST_F(PagesTest, QueryRequestsThatAreRefused) {
  put("h", "a");
  // Neither a hash key nor a resume point: success with an empty "Attributes" only.
  Reply bare = run("DynamoDB_20111205.Query", {});
  EXPECT_EQ(bare.rc, 0);
  EXPECT_EQ(toJson(bare.map), R"({"Attributes":{}})");

  struct Row {
    QVariantMap body;
    int rc;
    const char* line;
    // Refusals found while reading the range condition reply with an empty page; earlier refusals
    // leave the reply map empty.
    bool pageMembers;  // "Count" 0 and "Items" [] in the reply
  };
  // Key elements as bare strings rather than {"S": ...}, refused as a wrong hash key.
  const QVariantMap plain{{"HashKeyElement", "h"}, {"RangeKeyElement", "a"}};
  const std::vector<Row> rows = {
      {{{"HashKeyValue", QVariantMap{{"N", "1"}}}}, 2, "wrong hash-key", false},
      {{{"HashKeyValue", s(QByteArray(10000, 'h'))}}, 2, "hash key of 10000 bytes", false},
      {{{"ExclusiveStartKey", plain}}, 2, "wrong hash-key", false},
      {{{"ExclusiveStartKey", QVariantMap{{"HashKeyElement", s("h")}}}}, 2, "range key missing", false},
      {{{"HashKeyValue", s("h")}, {"RangeKeyCondition", QVariantMap{{"ComparisonOperator", "EQ"}}}},
       2, "attr value list missing", true},
      {{{"HashKeyValue", s("h")}, {"RangeKeyCondition", condition("BETWEEN", "a")}},
       2, "incomplete value list count 1", true},
      {{{"HashKeyValue", s("h")}, {"RangeKeyCondition", condition("EQ", QVariantList{QVariantMap{{"N", "1"}}})}},
       2, "wrong key", true},
  };
  for (const Row& row : rows) {
    Reply reply = run("DynamoDB_20111205.Query", row.body);
    EXPECT_EQ(reply.rc, row.rc) << row.line;
    EXPECT_TRUE(log_.contains(row.line)) << row.line;
    if (row.pageMembers) {
      EXPECT_EQ(toJson(reply.map), R"({"Count":0,"Items":[]})") << row.line;
    } else {
      EXPECT_TRUE(reply.map.isEmpty()) << row.line;
    }
  }
  // A table without a schema record.
  opstest::Reply noSchema = opstest::dispatch(
      &registry_, "DynamoDB_20111205.Query",
      {{"TableName", QString::fromLatin1(table()) + "x"}, {"HashKeyValue", s("h")}, {"Count", true}});
  EXPECT_EQ(noSchema.rc, 2);
  EXPECT_EQ(noSchema.text(), R"({"Count":0})");
}

TEST_F(PagesTest, QueryAndScanWalkOverRecordsOfAnySize) {
  // A 5000-byte range key and a 600000-character value check that records of any size are read
  // whole, in both directions and when resuming from the long key.
  const QByteArray longRange(5000, 'r');
  const QString bigText(600000, 'v');
  put("h", "a");
  put("h", longRange, {{"big", QVariantMap{{"S", bigText}}}});
  put("h", longRange + "z");
  for (bool forward : {true, false}) {
    Reply reply = query("h", {{"ScanIndexForward", forward}});
    ASSERT_EQ(reply.rc, 0);
    Strings keys = reply.keys();
    Strings expected = {"a", longRange.toStdString(), (longRange + "z").toStdString()};
    if (!forward) expected = {expected.rbegin(), expected.rend()};
    EXPECT_EQ(keys, expected);
  }
  // Resuming from the long key.
  Reply resumed = query("h", {{"ExclusiveStartKey", QVariantMap{{"HashKeyElement", s("h")}, {"RangeKeyElement", s(longRange)}}}});
  EXPECT_EQ(resumed.keys(), (Strings{(longRange + "z").toStdString()}));
  // The first two records of the scan are "a" and then the long key, whose large value must come
  // back at full length.
  Reply all = scan({{"Limit", 2}});
  ASSERT_EQ(all.rc, 0);
  EXPECT_EQ(all.keys().at(1), longRange.toStdString());
  EXPECT_EQ(all.items()[1].toMap().value("big").toMap().value("S").toString().size(), bigText.size());
}

// --- Scan ---

TEST_F(PagesTest, ScanOfAnEmptyTableOpensEveryBucket) {
  // Even with no items, the scan creates and walks all 256 bucket files of "orders".
  Reply reply = scan();
  EXPECT_EQ(reply.rc, 0);
  EXPECT_EQ(toJson(reply.map), R"({"Count":0,"Items":[],"ScannedCount":0})");
  EXPECT_EQ(bdbtest::entries(dir_.path(), "orders_").size(), 256);
}

TEST_F(PagesTest, ScanPagesThroughTheTableInBucketOrder) {
  // Ten items spread over buckets, two hash keys sharing bucket b9 ("a" and "a" + range keys).
  std::vector<std::pair<QByteArray, QByteArray>> stored;
  // Eight hash keys spread over buckets, plus two records of "a" that share one bucket.
  for (int i = 0; i < 8; ++i) stored.push_back({"k" + QByteArray::number(i), "r"});
  stored.push_back({"a", "1"});
  stored.push_back({"a", "2"});
  for (const auto& [hash, range] : stored) put(hash, range);
  // The expected scan order: bucket number first, then record key within the bucket.
  std::sort(stored.begin(), stored.end(), [](const auto& x, const auto& y) {
    uint32_t bx = hashBucket(x.first), by = hashBucket(y.first);
    return bx != by ? bx < by : recordKey(x.first, x.second) < recordKey(y.first, y.second);
  });
  Strings order;
  for (const auto& [hash, range] : stored) order.push_back((hash + "/" + range).toStdString());

  // Page counts follow 10 / limit + 1. Limit 1 gives 11 pages and limit 3 gives 4. Limit 10 gives
  // 2, because a full first page ending on the last record still gets a resume key. Limit 11 gives
  // 1.
  for (int limit : {1, 3, 10, 11}) {
    std::vector<Strings> keys = pages(false, "", {{"Limit", limit}}, nullptr);
    Strings all;
    for (const Strings& page : keys) all.insert(all.end(), page.begin(), page.end());
    EXPECT_EQ(all, order) << limit;
    // A page that ends at its limit on the table's last record still gives a resume key.
    EXPECT_EQ(keys.size(), static_cast<size_t>(10 / limit + 1)) << limit;
  }
  // Limit 3 reads and returns three records, and the resume point is the third in the sorted
  // order.
  Reply three = scan({{"Limit", 3}});
  EXPECT_EQ(three.map.value("Count").toInt(), 3);
  EXPECT_EQ(three.map.value("ScannedCount").toInt(), 3);
  EXPECT_EQ(three.lastHash() + "/" + three.lastRange(), order[2]);

  // Limit 0 or below: the rest of the table, also when resuming.
  for (qlonglong limit : {0LL, -1LL, std::numeric_limits<qlonglong>::min()}) {
    EXPECT_EQ(scan({{"Limit", limit}}).items().size(), 10) << limit;
    Reply rest = scan({{"Limit", limit}, {"ExclusiveStartKey", three.resumeKey()}});
    EXPECT_EQ(rest.items().size(), 7) << limit;
    EXPECT_FALSE(rest.hasLast());
  }
}

TEST_F(PagesTest, ScanResumesInTheBucketOfAnEmptyHashKey) {
  // The empty hash key lives in bucket d9, and "k0" is asserted to be in an earlier bucket, so it
  // comes first.
  put("", "x");       // bucket d9
  put("k0", "r");
  const uint32_t other = hashBucket("k0");
  ASSERT_LT(other, 0xd9u);
  // A page that ends on the empty hash key carries a resume key, and the next page goes on
  // after it instead of starting over.
  Reply first = scan({{"Limit", 2}});
  ASSERT_EQ(first.keys("id"), (Strings{"k0", ""}));
  ASSERT_TRUE(first.hasLast());
  EXPECT_EQ(first.lastHash(), "");
  EXPECT_EQ(first.lastRange(), "x");
  // Resuming from an empty hash key continues in bucket d9 after "x". Nothing is left, so
  // ScannedCount is 0 and there is no resume key, instead of the table being read again from
  // bucket 0.
  Reply next = scan({{"Limit", 2}, {"ExclusiveStartKey", first.resumeKey()}});
  EXPECT_EQ(next.rc, 0);
  EXPECT_TRUE(next.items().isEmpty());
  EXPECT_EQ(next.map.value("ScannedCount").toInt(), 0);
  EXPECT_FALSE(next.hasLast());
}

TEST_F(PagesTest, ScanFiltersOnTheKeyAttributesOnly) {
  for (int i = 0; i < 6; ++i) put("k" + QByteArray::number(i), "r" + QByteArray::number(i));
  put("k1", "s");
  // Six keys plus a second record for "k1". The walk counts all 7 records but returns only the 2
  // matches.
  QVariantMap hashEq{{"id", condition("EQ", "k1")}};
  Reply byHash = scan({{"ScanFilter", hashEq}});
  EXPECT_EQ(byHash.keys(), (Strings{"r1", "s"}));
  EXPECT_EQ(byHash.map.value("Count").toInt(), 2);
  EXPECT_EQ(byHash.map.value("ScannedCount").toInt(), 7);  // the walk goes on through every bucket

  // The condition on "v" is ignored because only the key attributes filter, so only k1/r1 passes.
  // A filter on "v" alone keeps all 7 records.
  QVariantMap both{{"id", condition("BEGINS_WITH", "k1")}, {"at", condition("LT", "s")}, {"v", condition("EQ", "x")}};
  EXPECT_EQ(scan({{"ScanFilter", both}}).keys(), (Strings{"r1"}));
  Reply others = scan({{"ScanFilter", QVariantMap{{"v", condition("EQ", "x")}}}});
  EXPECT_EQ(others.map.value("Count"), others.map.value("ScannedCount"));
  EXPECT_EQ(others.map.value("Count").toInt(), 7);

  // A projection naming no stored attribute still returns both keys.
  Reply projected = scan({{"ScanFilter", hashEq}, {"AttributesToGet", QVariantList{"nothing"}}});
  EXPECT_EQ(toJson(projected.items()), R"([{"at":{"S":"r1"},"id":{"S":"k1"}},{"at":{"S":"s"},"id":{"S":"k1"}}])");

  // A malformed filter is refused with rc 2 and zero counts. With Count true, the Items list is
  // left out.
  Reply refused = scan({{"ScanFilter", QVariantMap{{"at", condition("EQ", QVariantList{})}}}});
  EXPECT_EQ(refused.rc, 2);
  EXPECT_EQ(toJson(refused.map), R"({"Count":0,"Items":[],"ScannedCount":0})");
  EXPECT_TRUE(log_.contains("incomplete value list count 0"));
  Reply refusedCount = scan({{"Count", true}, {"ScanFilter", QVariantMap{{"id", QVariantMap{{"ComparisonOperator", "GT"}}}}}});
  EXPECT_EQ(refusedCount.rc, 2);
  EXPECT_EQ(toJson(refusedCount.map), R"({"Count":0,"ScannedCount":0})");
  EXPECT_TRUE(log_.contains("attr value list missing"));
}

TEST_F(PagesTest, DamagedRecordKeysAreReportedNotReadPastTheirEnd) {
  put("k0", "r");
  // Each damaged key is written to bucket 0 and deleted again after its scan, so every scan sees
  // only one damaged record. Each answers 2 with an empty page, and three corruption lines are
  // logged.
  for (const QByteArray& key : {QByteArray("9999ab"), QByteArray("00x1ab"), QByteArray("01")}) {
    putRaw(0x00, key, "{}");
    Reply reply = scan();
    EXPECT_EQ(reply.rc, 2) << key.constData();
    EXPECT_EQ(toJson(reply.map), R"({"Count":0,"Items":[],"ScannedCount":0})");
    BDBTxn txn;
    ASSERT_EQ(txn.begin(conn_.botEnv(), 0), 0);
    ASSERT_EQ(bucketDb(0)->delBytes(&txn, key, 0), 0);
    ASSERT_EQ(txn.commit(commitFlags), 0);
  }
  EXPECT_EQ(log_.count("scanDb Key format corruption"), 3u);
  // A stored value that is not JSON.
  putRaw(hashBucket("k0"), recordKey("k0", "bad"), "not json");
  EXPECT_EQ(scan().rc, 2);
  EXPECT_EQ(query("k0").rc, 2);
  EXPECT_TRUE(log_.contains("scanDb Failed to parse"));
  EXPECT_TRUE(log_.contains("queryDb Failed to parse"));
}

TEST_F(PagesTest, ScanAndQueryOnATableWithoutSchemaAnswerTwo) {
  // The table name plus "x" has no schema record. Both operations answer 2 with Count 0 and an
  // Items list, and the log records the schema failure.
  for (const char* op : {"DynamoDB_20111205.Scan", "DynamoDB_20111205.Query"}) {
    opstest::Reply reply =
        opstest::dispatch(&registry_, op, {{"TableName", QString::fromLatin1(table()) + "x"}, {"HashKeyValue", s("h")}});
    EXPECT_EQ(reply.rc, 2) << op;
    EXPECT_EQ(reply.map.value("Count").toInt(), 0);
    EXPECT_TRUE(reply.map.contains("Items"));
  }
  EXPECT_TRUE(log_.contains("schema load failed rc 3"));
}

// With the deadlock detector running, as writers and walkers of one bucket may deadlock.
class ConcurrentPagesTest : public PagesTest {
 protected:
  // The deadlock detector runs every 5 ms, so a reader and a writer that deadlock on one bucket
  // are broken up during the test.
  BDBMaintenanceTimings timings() const override {
    BDBMaintenanceTimings t = bdbtest::idleTimings();
    t.lockDetectPeriod = std::chrono::milliseconds(5);
    t.stopPollInterval = std::chrono::milliseconds(5);
    return t;
  }
};

// Pages read while another thread writes: items present throughout come back exactly once.
TEST_F(ConcurrentPagesTest, PagesUnderConcurrentWritesReturnStableItemsOnce) {
  // The stable records are the even ranges 100 to 178 of "h" and one record for each of s0 to s39.
  // The writer only touches the odd ranges 101 to 179 of "h" and the "churn" hash keys, so the
  // stable set never changes.
  std::set<std::string> stable;
  for (int i = 0; i < 40; ++i) {
    QByteArray range = QByteArray::number(100 + i * 2);
    put("h", range);
    stable.insert(range.toStdString());
    put("s" + QByteArray::number(i), "r");
  }
  std::atomic<bool> stop{false};
  // The writer uses its own connection table and request object, like any request given its own by
  // dispatch.
  std::thread writer([&] {
    BDBObjTable conn(256);
    BDBRequest writerRequest(&registry_, &conn, 1024);
    BDBEnv* env = nullptr;
    ASSERT_EQ(writerRequest.resolveEnv(table(), true, &env), 0);
    for (int n = 0; !stop; ++n) {
      // Odd rounds write the records and even rounds delete them. A deadlock is accepted as a
      // result because the detector aborts one side.
      QByteArray range = QByteArray::number(101 + (n % 40) * 2);
      QByteArray hash = "churn" + QByteArray::number(n % 7);
      for (const auto& [h, r] : {std::pair{QByteArray("h"), range}, std::pair{hash, range}}) {
        int rc;
        if (n % 2) {
          rc = opstest::putItemRecord(&writerRequest, table(), h, r, {});
        } else {
          BDBIndex* index = nullptr;
          ASSERT_EQ(writerRequest.resolveDb(itemFileName(table(), hashBucket(h)), kDataDatabase, &index), 0);
          rc = writerRequest.deleteDbTxn(index, recordKey(h, r), nullptr, nullptr);
        }
        // A failed ASSERT here only returns from the thread's lambda; it does not stop the test
        // thread.
        ASSERT_TRUE(rc == 0 || rc == DB_LOCK_DEADLOCK) << rc;
      }
    }
  });
  // Three rounds. Each round pages Query in both directions at Limit 3 and counts every stable
  // range exactly once. It then pages Scan at Limit 7 and counts every s hash key exactly once.
  for (int round = 0; round < 3; ++round) {
    for (bool forward : {true, false}) {
      std::multiset<std::string> seen;
      for (const Strings& page : pages(true, "h", {{"Limit", 3}, {"ScanIndexForward", forward}})) {
        seen.insert(page.begin(), page.end());
      }
      for (const std::string& range : stable) EXPECT_EQ(seen.count(range), 1u) << range << " forward " << forward;
    }
    std::multiset<std::string> scanned;
    std::vector<Strings> ids = pages(false, "", {{"Limit", 7}}, "id");
    for (const Strings& page : ids) scanned.insert(page.begin(), page.end());
    for (int i = 0; i < 40; ++i) EXPECT_EQ(scanned.count("s" + std::to_string(i)), 1u) << i;
  }
  // The writer stops only after the last read and is joined before the fixture closes the
  // environment.
  stop = true;
  writer.join();
}

}  // namespace
