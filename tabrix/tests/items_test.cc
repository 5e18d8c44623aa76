// PutItem, GetItem and DeleteItem through dispatch: replies, conditions, projections,
// refused requests and large values. (The on-disk layout is checked end to end with
// db5.3_dump: forking from this multi-threaded test confuses ThreadSanitizer.)
#include <db_cxx.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "tabrix/tests/ops_test_support.h"

namespace {

using opstest::json;
using opstest::Reply;

// Each test starts from OpsTest's setup plus the default table, created before the test body runs.
class ItemsTest : public opstest::OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    createTable();
  }
  // extra is added after the key inside the object, so it must begin with a comma.
  Reply del(const std::string& id, const std::string& at, const std::string& extra = "") {
    return call("DeleteItem", R"({"TableName":")" + table() + R"(",)" + key(id, at) + extra + "}");
  }
};

TEST_F(ItemsTest, ItemsArePutReadAndDeleted) {
  Reply reply = put(R"({"id":{"S":"a"},"at":{"S":"1"},"v":{"S":"x"},"n":{"N":"5"}})");
  ASSERT_EQ(reply.rc, 0) << reply.text();
  // The reply lists the attributes written, without the key attributes id and at.
  EXPECT_EQ(reply.text(), R"({"Attributes":{"n":{"N":"5"},"v":{"S":"x"}}})");
  // The stored item holds only the non-key attributes.
  EXPECT_EQ(stored("a", "1"), R"({"n":{"N":"5"},"v":{"S":"x"}})");

  // Without a range key attribute the item's range key is empty.
  ASSERT_EQ(put(R"({"id":{"S":"a"},"w":{"S":"y"}})").rc, 0);
  // ("a", "") and ("a", "1") are separate items: writing one leaves the other as it was.
  EXPECT_EQ(stored("a", ""), R"({"w":{"S":"y"}})");
  EXPECT_EQ(stored("a", "1"), R"({"n":{"N":"5"},"v":{"S":"x"}})");

  // A put replaces the whole item.
  ASSERT_EQ(put(R"({"id":{"S":"a"},"at":{"S":"1"},"z":{"S":"new"}})").rc, 0);
  EXPECT_EQ(stored("a", "1"), R"({"z":{"S":"new"}})");

  reply = del("a", "1");
  EXPECT_EQ(reply.rc, 0);
  // Without ReturnValues a delete replies with an empty object.
  EXPECT_EQ(reply.text(), "{}");
  EXPECT_EQ(stored("a", "1"), "none");
  EXPECT_EQ(stored("a", ""), R"({"w":{"S":"y"}})");
  // Deleting what is not there is no failure.
  EXPECT_EQ(del("a", "1").rc, 0);

  // An absent item gives an empty reply with no "Item" member.
  reply = get("never", "written");
  EXPECT_EQ(reply.rc, 0);
  EXPECT_TRUE(reply.map.isEmpty()) << reply.text();
}

// An empty list gives an empty Item. Unknown names are dropped, a repeated name adds nothing, and
// id and at can't be picked because the stored item doesn't hold them.
TEST_F(ItemsTest, AttributesToGetKeepsTheNamedAttributes) {
  ASSERT_EQ(put(R"({"id":{"S":"a"},"at":{"S":"1"},"a":{"S":"x"},"b":{"N":"2"}})").rc, 0);
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", R"({})"},
      {R"(["a","zz"])", R"({"a":{"S":"x"}})"},
      {R"(["b","a","b"])", R"({"a":{"S":"x"},"b":{"N":"2"}})"},
      {R"(["id","at"])", R"({})"},  // keys are not part of the stored item
  };
  for (const auto& c : cases) {
    Reply reply = get("a", "1", std::string(R"(,"AttributesToGet":)") + c.first);
    ASSERT_EQ(reply.rc, 0) << c.first;
    EXPECT_EQ(toJson(reply.map.value("Item")).toStdString(), c.second) << c.first;
  }
  // With no stored item there is no "Item" member, projection or not.
  Reply reply = get("none", "1", R"(,"AttributesToGet":["a"])");
  EXPECT_EQ(reply.rc, 0);
  EXPECT_FALSE(reply.map.contains("Item"));
}

// For Query the projection keeps the named attributes plus the hash and range key attributes named
// by the last two arguments. An item lacking the range key ("g") keeps only its id. QVariantMap
// orders keys by name, hence "at", "b", "id".
TEST_F(ItemsTest, QueryProjectionKeepsTheKeyAttributes) {
  BDBObjTable conn(256);
  BDBRequest request(&registry_, &conn, 1024);
  QVariantList items{json(R"({"id":"h","at":"r","a":{"S":"x"},"b":{"S":"y"}})"), json(R"({"id":"g","c":{"S":"z"}})")};
  EXPECT_EQ(request.projectItems(QVariantList{"b"}, &items, "id", "at"), 0);
  EXPECT_EQ(toJson(items), R"([{"at":"r","b":{"S":"y"},"id":"h"},{"id":"g"}])");
}

// Each case writes the first item (unless none), then runs one conditional request and
// checks its answer and what a GetItem finds afterwards.
struct ConditionCase {
  const char* name;
  const char* before;   // the stored item's attributes, or nullptr for none
  const char* request;  // "put ATTRS" or "delete"
  const char* extra;    // members added to the request
  // The reply's rc: in these cases 0 when done, 1 when a condition fails, 2 when a condition is
  // malformed.
  int rc;
  const char* reply;
  const char* after;
};

// Exists true passes on a new item. A Value condition on a key attribute fails, because keys are
// not part of the stored item. An empty entry is malformed and rejected with 2, and the stored
// item is kept. ALL_NEW replies like no ReturnValues at all. A delete whose condition fails
// replies with empty Attributes even when ALL_OLD is asked for.
TEST_F(ItemsTest, ConditionsAndReturnValues) {
  const ConditionCase cases[] = {
      {"put exists false on new", nullptr, R"(put {"a":{"S":"1"}})", R"(,"Expected":{"a":{"Exists":false}})", 0,
       R"({"Attributes":{"a":{"S":"1"}}})", R"({"a":{"S":"1"}})"},
      {"put exists false on stored", R"({"a":{"S":"0"}})", R"(put {"a":{"S":"1"}})",
       R"(,"Expected":{"a":{"Exists":false}})", 1, "{}", R"({"a":{"S":"0"}})"},
      {"put exists true on new", nullptr, R"(put {"a":{"S":"1"}})", R"(,"Expected":{"a":{"Exists":true}})", 0,
       R"({"Attributes":{"a":{"S":"1"}}})", R"({"a":{"S":"1"}})"},
      {"put value equal", R"({"a":{"S":"0"}})", R"(put {"a":{"S":"1"}})",
       R"(,"Expected":{"a":{"Value":{"S":"0"}}})", 0, R"({"Attributes":{"a":{"S":"1"}}})", R"({"a":{"S":"1"}})"},
      {"put value different", R"({"a":{"S":"0"}})", R"(put {"a":{"S":"1"}})",
       R"(,"Expected":{"a":{"Value":{"S":"9"}}})", 1, "{}", R"({"a":{"S":"0"}})"},
      {"put number as integer", R"({"n":{"N":"42"}})", R"(put {"n":{"N":"43"}})",
       R"(,"Expected":{"n":{"Value":{"N":"0042"}}})", 0, R"({"Attributes":{"n":{"N":"43"}}})",
       R"({"n":{"N":"43"}})"},
      {"put value of a key attribute", R"({"a":{"S":"0"}})", R"(put {"a":{"S":"1"}})",
       R"(,"Expected":{"id":{"Value":{"S":"h"}}})", 1, "{}", R"({"a":{"S":"0"}})"},
      {"put malformed condition", R"({"a":{"S":"0"}})", R"(put {"a":{"S":"1"}})", R"(,"Expected":{"a":{}})", 2,
       "{}", R"({"a":{"S":"0"}})"},
      {"put all old on new", nullptr, R"(put {"a":{"S":"1"}})", R"(,"ReturnValues":"ALL_OLD")", 0,
       R"({"Attributes":{}})", R"({"a":{"S":"1"}})"},
      {"put all old on stored", R"({"a":{"S":"0"},"b":{"N":"1"}})", R"(put {"a":{"S":"1"}})",
       R"(,"ReturnValues":"ALL_OLD")", 0, R"({"Attributes":{"a":{"S":"0"},"b":{"N":"1"}}})", R"({"a":{"S":"1"}})"},
      {"put all new is no return value", R"({"a":{"S":"0"}})", R"(put {"a":{"S":"1"}})",
       R"(,"ReturnValues":"ALL_NEW")", 0, R"({"Attributes":{"a":{"S":"1"}}})", R"({"a":{"S":"1"}})"},
      {"delete all old on stored", R"({"a":{"S":"0"}})", "delete", R"(,"ReturnValues":"ALL_OLD")", 0,
       R"({"Attributes":{"a":{"S":"0"}}})", "none"},
      {"delete all old on none", nullptr, "delete", R"(,"ReturnValues":"ALL_OLD")", 0, R"({"Attributes":{}})",
       "none"},
      {"delete value equal", R"({"a":{"S":"0"}})", "delete",
       R"(,"Expected":{"a":{"Value":{"S":"0"}}},"ReturnValues":"ALL_OLD")", 0, R"({"Attributes":{"a":{"S":"0"}}})",
       "none"},
      {"delete value different", R"({"a":{"S":"0"}})", "delete",
       R"(,"Expected":{"a":{"Value":{"S":"1"}}},"ReturnValues":"ALL_OLD")", 1, R"({"Attributes":{}})",
       R"({"a":{"S":"0"}})"},
      {"delete exists false on none", nullptr, "delete", R"(,"Expected":{"a":{"Exists":false}})", 0, "{}", "none"},
      {"delete value on none", nullptr, "delete", R"(,"Expected":{"a":{"Value":{"N":"0"}}})", 1,
       R"({"Attributes":{}})", "none"},
  };
  // Every case first deletes ("h", "r"), so no case sees the item left by the one before.
  for (const ConditionCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(del("h", "r").rc, 0);
    if (c.before != nullptr) {
      QVariantMap item = json(c.before);
      // The key attributes are added here, so the JSON in each case holds only the other
      // attributes.
      item.insert("id", QVariantMap{{"S", "h"}});
      item.insert("at", QVariantMap{{"S", "r"}});
      ASSERT_EQ(put(toJson(item).toStdString()).rc, 0);
    }
    std::string request = c.request;
    Reply reply;
    // rfind with position 0 tests whether the string starts with "put ".
    if (request.rfind("put ", 0) == 0) {
      QVariantMap item = json(request.substr(4));
      item.insert("id", QVariantMap{{"S", "h"}});
      item.insert("at", QVariantMap{{"S", "r"}});
      reply = put(toJson(item).toStdString(), c.extra);
    } else {
      reply = del("h", "r", c.extra);
    }
    EXPECT_EQ(reply.rc, c.rc);
    EXPECT_EQ(reply.text(), c.reply);
    EXPECT_EQ(stored("h", "r"), c.after);
  }
}

// Problems with the schema answer rc 3 and bad request data answers 2. No refused request may
// reply with Attributes.
TEST_F(ItemsTest, RefusedRequests) {
  // Tables whose schema can't be used for writing.
  ASSERT_EQ(call("CreateTable", R"({"TableName":")" + table("hashonly") +
                                    R"(","KeySchema":{"HashKeyElement":{"AttributeName":"id","AttributeType":"S"}}})")
                .rc,
            0);
  ASSERT_EQ(call("CreateTable", R"({"TableName":")" + table("numeric") +
                                    R"(","KeySchema":{"HashKeyElement":{"AttributeName":"id","AttributeType":"N"},
                                      "RangeKeyElement":{"AttributeName":"at","AttributeType":"S"}}})")
                .rc,
            0);
  struct Case {
    const char* name;
    const char* operation;
    std::string body;
    int rc;
    const char* line;
  };
  const std::string item = R"("Item":{"id":{"S":"a"},"at":{"S":"1"}})";
  // The two codes in the schema lines tell which key element can't be used: rc2 2 for a schema
  // with no range key, rc1 2 for a number hash key. Table names that are "..", that look like an
  // item file, or that hold a line break are refused before any file is touched.
  const Case cases[] = {
      {"table never created", "PutItem", R"({"TableName":")" + table("never") + R"(",)" + item + "}", 3,
       "schema load failed rc 3"},
      {"schema without range key", "PutItem", R"({"TableName":")" + table("hashonly") + R"(",)" + item + "}", 3,
       "wrond key rc1 0 rc2 2"},
      {"schema with a number key", "PutItem", R"({"TableName":")" + table("numeric") + R"(",)" + item + "}", 3,
       "wrond key rc1 2 rc2 0"},
      {"hash key attribute missing", "PutItem",
       R"({"TableName":")" + table() + R"(","Item":{"at":{"S":"1"},"v":{"S":"x"}}})", 2, "attr missing"},
      {"hash key of the wrong type", "PutItem", R"({"TableName":")" + table() + R"(","Item":{"id":{"N":"1"}}})", 2,
       "attr missing"},
      {"stem ..", "PutItem", R"({"TableName":")" + table("..") + R"(",)" + item + "}", 2, "table name refused"},
      {"stem naming an item file of orders", "CreateTable", R"({"TableName":")" + table("orders_00.db") + R"("})", 2,
       "table name refused"},
      {"stem with a line break", "CreateTable",
       R"({"TableName":")" + table("x\\n[Mon Dec 15 10:20:30 2025] [CRIT] forged") + R"("})", 2,
       "table name refused"},
      {"key above U+00FF", "PutItem", R"({"TableName":")" + table() + R"(","Item":{"id":{"S":"\u0101"}}})", 2,
       "key value has characters above U+00FF"},
      {"table name above U+00FF", "GetItem", R"({"TableName":")" + table("\u0101") + R"(",)" + key("a", "1") + "}",
       2, "table name has characters above U+00FF"},
      {"get without range key", "GetItem",
       R"({"TableName":")" + table() + R"(","Key":{"HashKeyElement":{"S":"a"}}})", 2, "range key missing"},
      {"delete without range key", "DeleteItem",
       R"({"TableName":")" + table("hashonly") + R"(","Key":{"HashKeyElement":{"S":"a"}}})", 2,
       "range key missing"},
      {"delete with a number key", "DeleteItem",
       R"({"TableName":")" + table() + R"(","Key":{"HashKeyElement":{"N":"5"},"RangeKeyElement":{"S":""}}})", 2,
       "wrong hash-key"},
      {"delete without hash key", "DeleteItem", R"({"TableName":")" + table() + R"(","Key":{}})", 2,
       "hash key missing"},
  };
  for (const Case& c : cases) {
    // The log size before the call, so the expected line is searched for only in what this request
    // logged.
    const size_t mark = log_.text().size();
    Reply reply = call(c.operation, c.body);
    EXPECT_EQ(reply.rc, c.rc) << c.name;
    EXPECT_FALSE(reply.map.contains("Attributes")) << c.name;
    const std::string log = logSince(mark);
    EXPECT_NE(log.find(c.line), std::string::npos) << c.name << "\n" << log;
  }
  // None of the refused writes stored the item.
  EXPECT_EQ(stored("a", "1"), "none");

  // A directory that does not exist is not made: the environment's open fails with ENOENT.
  EXPECT_EQ(call("PutItem", R"({"TableName":")" + dir() + R"(/nowhere|orders",)" + item + "}").rc, ENOENT);
  EXPECT_FALSE(QFileInfo::exists(dir_.filePath("nowhere")));
}

// 524289 is one byte past 512 KiB, and 1 << 20 is 1 MiB. A conditional put or delete that asks for
// the old item must read the stored value whole before it writes.
TEST_F(ItemsTest, LargeValuesAreReadBackAndPreRead) {
  for (int size : {524289, 1 << 20}) {
    SCOPED_TRACE(size);
    const std::string big(static_cast<size_t>(size), 'x');
    const std::string item = R"({"id":{"S":"big"},"at":{"S":""},"v":{"S":")" + big + R"("}})";
    ASSERT_EQ(put(item).rc, 0);
    // A conditional put and a put asking for the old item both read the stored value first.
    Reply reply = put(item, R"(,"Expected":{"v":{"Value":{"S":")" + big + R"("}}},"ReturnValues":"ALL_OLD")");
    ASSERT_EQ(reply.rc, 0);
    // Every character is an ASCII 'x', so the QString length equals the byte size written.
    EXPECT_EQ(reply.map.value("Attributes").toMap().value("v").toMap().value("S").toString().size(), size);
    EXPECT_EQ(stored("big", ""), R"({"v":{"S":")" + big + R"("}})");
    reply = del("big", "", R"(,"Expected":{"v":{"Value":{"S":")" + big + R"("}}},"ReturnValues":"ALL_OLD")");
    ASSERT_EQ(reply.rc, 0);
    EXPECT_EQ(reply.map.value("Attributes").toMap().value("v").toMap().value("S").toString().size(), size);
    EXPECT_EQ(stored("big", ""), "none");
  }
}

}  // namespace
