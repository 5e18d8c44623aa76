/*
 * Checks how BDBRequest takes string key values out of items, request keys, key schemas and table
 * names. The fixture's request has "id" as its hash key attribute and "at" as its range key
 * attribute, both of type S. Each table-driven test makes one call per case. It then checks the
 * return code (0 accepted, 2 refused), the bytes produced, what is left of the input map, and a
 * fragment of the captured log. Keys come out as Latin-1 bytes: é (U+00E9) becomes the single byte
 * 0xE9, and text with a character above U+00FF is refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "tabrix/bdbrequest.h"
#include "tabrix/tests/ops_test_support.h"

namespace {

using opstest::json;

// Every character is 'h', below U+0080, so the string converts to exactly length bytes and the
// size limits below can be read as byte counts.
QString longText(int length) { return QString(length, QChar('h')); }

class KeysTest : public ::testing::Test {
 protected:
  // The request has no registry and no connection table. The two elements set here are the schema
  // key elements that the item cases are matched against by attribute name and type.
  KeysTest() : request_(nullptr, nullptr, 1024) {
    request_.hashKeyElement = json(R"({"AttributeName":"id","AttributeType":"S"})");
    request_.rangeKeyElement = json(R"({"AttributeName":"at","AttributeType":"S"})");
  }
  // Members are built in declaration order, so the log is redirected before the request exists and
  // restored only after the request is destroyed.
  bdbtest::LogCapture log_;
  BDBRequest request_;
};

// One case: the item as JSON, the expected return code, the expected hash and range bytes (checked
// only when rc is 0), the item as it must look after the call, and a piece of text the log must
// contain. An empty piece matches any log.
struct ItemKeyCase {
  const char* item;
  int rc;
  QByteArray hash;
  QByteArray range;
  const char* left;  // the item afterwards, as JSON
  const char* logged;
};

// On success both key attributes are removed from the item and every other attribute stays. A
// missing range attribute still gives rc 0 with empty range bytes. When the hash attribute fails,
// the item is left as it was. When the hash passes but the range fails, the hash attribute has
// already been removed: the {"at":{"N":"1"}} case leaves only "at".
TEST_F(KeysTest, ParseItemKeyTakesTheKeysOutOfTheItem) {
  const ItemKeyCase cases[] = {
      {R"({"id":{"S":"a"},"at":{"S":"b"},"v":{"N":"1"}})", 0, "a", "b", R"({"v":{"N":"1"}})", ""},
      {R"({"id":{"S":"a"},"v":{"N":"1"}})", 0, "a", "", R"({"v":{"N":"1"}})", ""},
      {R"({"id":{"S":""},"at":{"S":""}})", 0, "", "", "{}", ""},
      {"{\"id\":{\"S\":\"caf\xc3\xa9\"}}", 0, "caf\xe9", "", "{}", ""},
      {R"({"v":{"N":"1"}})", 2, "", "", R"({"v":{"N":"1"}})", "attr missing"},
      {R"({"id":{"N":"5"}})", 2, "", "", R"({"id":{"N":"5"}})", "attr missing"},
      {R"({"id":"a"})", 2, "", "", R"({"id":"a"})", "attr missing"},
      {R"({"id":{"S":"a"},"at":{"N":"1"}})", 2, "a", "", R"({"at":{"N":"1"}})", "attr missing"},
      // keys that would collide with other items
      {R"({"id":{"S":5}})", 2, "", "", R"({"id":{"S":5}})", "key value is not a string"},
      {R"({"id":{"S":null}})", 2, "", "", R"({"id":{"S":null}})", "key value is not a string"},
      {R"({"id":{"S":["a"]}})", 2, "", "", R"({"id":{"S":["a"]}})", "key value is not a string"},
      {"{\"id\":{\"S\":\"x\xe2\x82\xac\"}}", 2, "", "", "{\"id\":{\"S\":\"x\xe2\x82\xac\"}}", "above U+00FF"},
      {"{\"id\":{\"S\":\"a\"},\"at\":{\"S\":\"\xc4\x80\"}}", 2, "a", "", "{\"at\":{\"S\":\"\xc4\x80\"}}",
       "above U+00FF"},
  };
  for (const ItemKeyCase& c : cases) {
    // A fresh map per case, because parseItemKey edits the item in place and the leftover item is
    // compared even on failure.
    QVariantMap item = json(c.item);
    QByteArray hash, range;
    EXPECT_EQ(request_.parseItemKey(&item, &hash, &range), c.rc) << c.item;
    // Output bytes are compared only on success; after a refusal they may hold a partly read key,
    // such as "a" in the bad-range case.
    if (c.rc == 0) {
      EXPECT_EQ(hash, c.hash) << c.item;
      EXPECT_EQ(range, c.range) << c.item;
    }
    EXPECT_EQ(item, json(c.left)) << c.item;
    // The whole captured log is printed on failure, so a message that drifted in wording can be
    // seen next to the case.
    EXPECT_TRUE(log_.contains(c.logged)) << c.item << "\n" << log_.text();
  }
}

// The limit sits between 9999 and 10000 bytes and applies to the hash key only: a 20000-byte range
// key in the same item is accepted.
TEST_F(KeysTest, HashKeysOfTenThousandBytesAreRefused) {
  QByteArray hash, range;
  QVariantMap item{{"id", QVariantMap{{"S", longText(9999)}}}, {"at", QVariantMap{{"S", longText(20000)}}}};
  ASSERT_EQ(request_.parseItemKey(&item, &hash, &range), 0);
  EXPECT_EQ(hash.size(), 9999);
  EXPECT_EQ(range.size(), 20000);

  // The item is replaced by one with a 10000-byte hash key and no range key, so the refusal can
  // come only from the hash size.
  item = {{"id", QVariantMap{{"S", longText(10000)}}}};
  EXPECT_EQ(request_.parseItemKey(&item, &hash, &range), 2);
  EXPECT_TRUE(log_.contains("hash key of 10000 bytes, at most 9999 fit")) << log_.text();

  // readRequestKey refuses the same oversized hash key even though its range key is valid.
  QVariantMap key{{"HashKeyElement", QVariantMap{{"S", longText(10000)}}},
                  {"RangeKeyElement", QVariantMap{{"S", "r"}}}};
  EXPECT_EQ(request_.readRequestKey(key, &hash, &range), 2);
}

// One request-key case: the "Key" object as JSON, the expected code, the expected bytes on success
// and a log fragment.
struct RequestKeyCase {
  const char* key;
  int rc;
  QByteArray hash;
  QByteArray range;
  const char* logged;
};

// Unlike parseItemKey, both HashKeyElement and RangeKeyElement must be present, and each must be
// {"S": string}. A missing element, another type tag or a bare string is refused with its own
// message. The last case shows the top of Latin-1 passing: ÿ becomes 0xFF and é becomes 0xE9.
TEST_F(KeysTest, ReadRequestKeyNeedsTwoStringKeys) {
  const RequestKeyCase cases[] = {
      {R"({"HashKeyElement":{"S":"a"},"RangeKeyElement":{"S":"b"}})", 0, "a", "b", ""},
      {R"({"HashKeyElement":{"S":""},"RangeKeyElement":{"S":""}})", 0, "", "", ""},
      {R"({"RangeKeyElement":{"S":"b"}})", 2, "", "", "hash key missing"},
      {R"({"HashKeyElement":{"N":"5"},"RangeKeyElement":{"S":"b"}})", 2, "", "", "wrong hash-key"},
      {R"({"HashKeyElement":"a","RangeKeyElement":{"S":"b"}})", 2, "", "", "wrong hash-key"},
      {R"({"HashKeyElement":{"S":"a"}})", 2, "", "", "range key missing"},
      {R"({"HashKeyElement":{"S":"a"},"RangeKeyElement":{"N":"1"}})", 2, "", "", "wrong range-key"},
      {R"({"HashKeyElement":{"S":7},"RangeKeyElement":{"S":"b"}})", 2, "", "", "key value is not a string"},
      {R"({"HashKeyElement":{"S":"a"},"RangeKeyElement":{"S":true}})", 2, "", "", "key value is not a string"},
      {"{\"HashKeyElement\":{\"S\":\"\xe4\xb8\xad\"},\"RangeKeyElement\":{\"S\":\"b\"}}", 2, "", "",
       "above U+00FF"},
      {"{\"HashKeyElement\":{\"S\":\"\xc3\xbf\"},\"RangeKeyElement\":{\"S\":\"\xc3\xa9\"}}", 0, "\xff", "\xe9", ""},
  };
  for (const RequestKeyCase& c : cases) {
    QByteArray hash, range;
    EXPECT_EQ(request_.readRequestKey(json(c.key), &hash, &range), c.rc) << c.key;
    if (c.rc == 0) {
      EXPECT_EQ(hash, c.hash) << c.key;
      EXPECT_EQ(range, c.range) << c.key;
    }
    EXPECT_TRUE(log_.contains(c.logged)) << c.key << "\n" << log_.text();
  }
}

// One schema case: the table description as JSON, the expected code and a log fragment.
struct SchemaCase {
  const char* schema;
  int rc;
  const char* logged;
};

// The cases follow the order of the checks: KeySchema present, HashKeyElement present, its
// AttributeName and AttributeType present, its type S, and then the same checks for
// RangeKeyElement. Only a schema passing all of them returns the names "id" and "at". A range of
// type B is refused like N.
TEST_F(KeysTest, ParseKeyElementsChecksBothStringKeys) {
  const SchemaCase cases[] = {
      {R"({"KeySchema":{"HashKeyElement":{"AttributeName":"id","AttributeType":"S"},
                        "RangeKeyElement":{"AttributeName":"at","AttributeType":"S"}}})",
       0, ""},
      {R"({})", 2, "key schema missing"},
      {R"({"KeySchema":{}})", 2, "hash key missing"},
      {R"({"KeySchema":{"HashKeyElement":{"AttributeName":"id"}}})", 2, "schema attr missing"},
      {R"({"KeySchema":{"HashKeyElement":{"AttributeName":"id","AttributeType":"N"}}})", 2, "wrong hash-key"},
      {R"({"KeySchema":{"HashKeyElement":{"AttributeName":"id","AttributeType":"S"}}})", 2, "range key missing"},
      {R"({"KeySchema":{"HashKeyElement":{"AttributeName":"id","AttributeType":"S"},
                        "RangeKeyElement":{"AttributeType":"S"}}})",
       2, "schema attr missing"},
      {R"({"KeySchema":{"HashKeyElement":{"AttributeName":"id","AttributeType":"S"},
                        "RangeKeyElement":{"AttributeName":"at","AttributeType":"B"}}})",
       2, "wrong range-key"},
  };
  for (const SchemaCase& c : cases) {
    QString hashName, rangeName;
    EXPECT_EQ(request_.parseKeyElements(json(c.schema), &hashName, &rangeName), c.rc) << c.schema;
    if (c.rc == 0) {
      EXPECT_EQ(hashName, "id");
      EXPECT_EQ(rangeName, "at");
    }
    EXPECT_TRUE(log_.contains(c.logged)) << c.schema << "\n" << log_.text();
  }
}

// "dir|café" comes back as bytes ending in 0xE9. A null QVariant is accepted and gives an empty
// name. A euro sign, above U+00FF, gives rc 2 and a log line.
TEST_F(KeysTest, TableNamesAboveLatin1AreRefused) {
  QByteArray name;
  EXPECT_EQ(request_.readTableName(QString::fromUtf8("dir|caf\xc3\xa9"), &name), 0);
  EXPECT_EQ(name, "dir|caf\xe9");
  EXPECT_EQ(request_.readTableName(QVariant(), &name), 0);
  EXPECT_EQ(name, "");
  EXPECT_EQ(request_.readTableName(QString::fromUtf8("dir|\xe2\x82\xac"), &name), 2);
  EXPECT_TRUE(log_.contains("table name has characters above U+00FF")) << log_.text();
}

}  // namespace
