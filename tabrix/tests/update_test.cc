// UpdateItem through dispatch: the three actions on text and numbers, every "ReturnValues"
// mode, conditions, and many clients adding to one counter at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tabrix/tests/ops_test_support.h"

namespace {

using opstest::json;
using opstest::Reply;

class UpdateTest : public opstest::OpsTest {
 protected:
  // Each test starts with the "orders" table created.
  void SetUp() override {
    OpsTest::SetUp();
    createTable();
  }
  // Sends UpdateItem for hash key "h" and range key "r"; extra is spliced in after
  // AttributeUpdates, so it must begin with a comma.
  Reply update(const std::string& updates, const std::string& extra = "", const std::string& stem = "orders") {
    return call("UpdateItem", R"({"TableName":")" + table(stem) + R"(",)" + key("h", "r") +
                                  R"(,"AttributeUpdates":)" + updates + extra + "}");
  }
};

// One UpdateItem scenario: the item before, the request, and the expected code, reply text and
// stored item.
struct UpdateCase {
  const char* name;
  const char* before;   // the stored item's attributes, or nullptr for no item
  const char* updates;  // "AttributeUpdates"
  const char* extra;    // further members of the request
  int rc;
  const char* reply;
  const char* after;  // the item GetItem finds afterwards, or "none"
};

TEST_F(UpdateTest, ActionsAndReturnValues) {
  // Rules pinned here: ALL_NEW and ALL_OLD include the keys "id" and "at" as bare strings, while
  // UPDATED_OLD and UPDATED_NEW list only attributes that were touched. DELETE removes an
  // attribute whatever Value it carries. Actions are case-sensitive, so "put" does nothing. ADD of
  // a non-whole number answers 0 and leaves the value as it was. A type mismatch or a missing
  // Value answers 3. Overflow answers 2 and drops the request's other actions too. An "Exists"
  // condition with no item still lets the update through.
  const UpdateCase cases[] = {
      // PUT
      {"put over a stored value", R"({"v":{"S":"a"},"w":{"N":"1"}})", R"({"v":{"Action":"PUT","Value":{"S":"b"}}})",
       "", 0, "{}", R"({"v":{"S":"b"},"w":{"N":"1"}})"},
      {"put on a new item", nullptr, R"({"v":{"Action":"PUT","Value":{"N":"7"}}})", R"(,"ReturnValues":"ALL_NEW")",
       0, R"({"Attributes":{"at":"r","id":"h","v":{"N":"7"}}})", R"({"v":{"N":"7"}})"},
      {"put updated old of a stored value", R"({"v":{"S":"a"}})",
       R"({"v":{"Action":"PUT","Value":{"S":"b"}},"x":{"Action":"PUT","Value":{"S":"c"}}})",
       R"(,"ReturnValues":"UPDATED_OLD")", 0, R"({"Attributes":{"v":{"S":"a"}}})",
       R"({"v":{"S":"b"},"x":{"S":"c"}})"},
      {"put updated new", R"({"v":{"S":"a"},"w":{"S":"z"}})",
       R"({"v":{"Action":"PUT","Value":{"S":"b"}},"x":{"Action":"PUT","Value":{"S":"c"}}})",
       R"(,"ReturnValues":"UPDATED_NEW")", 0, R"({"Attributes":{"v":{"S":"b"},"x":{"S":"c"}}})",
       R"({"v":{"S":"b"},"w":{"S":"z"},"x":{"S":"c"}})"},
      {"put with NONE", R"({"v":{"S":"a"}})", R"({"v":{"Action":"PUT","Value":{"S":"b"}}})",
       R"(,"ReturnValues":"NONE")", 0, "{}", R"({"v":{"S":"b"}})"},
      {"lower-case action does nothing", R"({"v":{"S":"a"}})", R"({"v":{"Action":"put","Value":{"S":"b"}}})",
       R"(,"ReturnValues":"UPDATED_NEW")", 0, "{}", R"({"v":{"S":"a"}})"},
      // DELETE
      {"delete with a value removes the attribute", R"({"v":{"S":"a"},"w":{"S":"b"}})",
       R"({"v":{"Action":"DELETE","Value":{"S":"other"}}})", R"(,"ReturnValues":"UPDATED_OLD")", 0,
       R"({"Attributes":{"v":{"S":"a"}}})", R"({"w":{"S":"b"}})"},
      {"delete of an absent attribute", R"({"w":{"S":"b"}})", R"({"v":{"Action":"DELETE"}})",
       R"(,"ReturnValues":"ALL_NEW")", 0, R"({"Attributes":{"at":"r","id":"h","w":{"S":"b"}}})",
       R"({"w":{"S":"b"}})"},
      {"delete has no updated new", R"({"v":{"S":"a"},"w":{"S":"b"}})", R"({"v":{"Action":"DELETE"}})",
       R"(,"ReturnValues":"UPDATED_NEW")", 0, "{}", R"({"w":{"S":"b"}})"},
      {"delete on no item writes nothing", nullptr, R"({"v":{"Action":"DELETE"}})", R"(,"ReturnValues":"ALL_NEW")",
       0, "{}", "none"},
      {"the last attribute goes", R"({"v":{"S":"a"}})", R"({"v":{"Action":"DELETE"}})",
       R"(,"ReturnValues":"ALL_OLD")", 0, R"({"Attributes":{"at":"r","id":"h","v":{"S":"a"}}})", "{}"},
      // ADD
      {"add numbers", R"({"v":{"N":"10"}})", R"({"v":{"Action":"ADD","Value":{"N":"5"}}})",
       R"(,"ReturnValues":"UPDATED_NEW")", 0, R"({"Attributes":{"v":{"N":"15"}}})", R"({"v":{"N":"15"}})"},
      {"add a negative number", R"({"v":{"N":"10"}})", R"({"v":{"Action":"ADD","Value":{"N":"-25"}}})",
       R"(,"ReturnValues":"UPDATED_OLD")", 0, R"({"Attributes":{"v":{"N":"10"}}})", R"({"v":{"N":"-15"}})"},
      {"add to an absent attribute", R"({"w":{"S":"b"}})", R"({"v":{"Action":"ADD","Value":{"N":"1"}}})", "", 0,
       "{}", R"({"v":{"N":"1"},"w":{"S":"b"}})"},
      {"add creates the item", nullptr, R"({"v":{"Action":"ADD","Value":{"N":"1"}}})", R"(,"ReturnValues":"ALL_OLD")",
       0, "{}", R"({"v":{"N":"1"}})"},
      {"add a number that is not whole", R"({"v":{"N":"2"}})", R"({"v":{"Action":"ADD","Value":{"N":"1.5"}}})", "",
       0, "{}", R"({"v":{"N":"2"}})"},
      {"add text appends", R"({"v":{"S":"abc"}})", R"({"v":{"Action":"ADD","Value":{"S":"def"}}})",
       R"(,"ReturnValues":"ALL_NEW")", 0, R"({"Attributes":{"at":"r","id":"h","v":{"S":"abcdef"}}})",
       R"({"v":{"S":"abcdef"}})"},
      {"add text keeps Unicode", R"({"v":{"S":"\u0100"}})", R"({"v":{"Action":"ADD","Value":{"S":"\u20ac"}}})", "",
       0, "{}", "{\"v\":{\"S\":\"\u0100\u20ac\"}}"},
      {"add a number to text", R"({"v":{"S":"abc"}})", R"({"v":{"Action":"ADD","Value":{"N":"1"}}})",
       R"(,"ReturnValues":"ALL_NEW")", 3, "{}", R"({"v":{"S":"abc"}})"},
      {"add text to a number", R"({"v":{"N":"1"}})", R"({"v":{"Action":"ADD","Value":{"S":"x"}}})", "", 3, "{}",
       R"({"v":{"N":"1"}})"},
      {"add without a value", R"({"v":{"N":"1"}})", R"({"v":{"Action":"ADD"}})", "", 3, "{}", R"({"v":{"N":"1"}})"},
      {"add past the largest number", R"({"v":{"N":"9223372036854775807"},"w":{"S":"a"}})",
       R"({"v":{"Action":"ADD","Value":{"N":"1"}},"w":{"Action":"DELETE"}})", "", 2, "{}",
       R"({"v":{"N":"9223372036854775807"},"w":{"S":"a"}})"},
      {"add below the smallest number", R"({"v":{"N":"-9223372036854775807"}})",
       R"({"v":{"Action":"ADD","Value":{"N":"-2"}}})", "", 2, "{}", R"({"v":{"N":"-9223372036854775807"}})"},
      {"add to the smallest number", R"({"v":{"N":"-9223372036854775807"}})",
       R"({"v":{"Action":"ADD","Value":{"N":"-1"}}})", "", 0, "{}", R"({"v":{"N":"-9223372036854775808"}})"},
      // Conditions
      {"condition holds", R"({"v":{"N":"3"}})", R"({"v":{"Action":"ADD","Value":{"N":"1"}}})",
       R"(,"Expected":{"v":{"Value":{"N":"3"}}},"ReturnValues":"UPDATED_NEW")", 0,
       R"({"Attributes":{"v":{"N":"4"}}})", R"({"v":{"N":"4"}})"},
      {"condition fails", R"({"v":{"N":"4"}})", R"({"v":{"Action":"ADD","Value":{"N":"1"}}})",
       R"(,"Expected":{"v":{"Value":{"N":"3"}}},"ReturnValues":"UPDATED_NEW")", 1, "{}", R"({"v":{"N":"4"}})"},
      {"condition on no item", nullptr, R"({"v":{"Action":"PUT","Value":{"S":"a"}}})",
       R"(,"Expected":{"v":{"Exists":true}})", 0, "{}", R"({"v":{"S":"a"}})"},
  };
  // Each case starts by deleting the item, so no case sees another's result; DeleteItem of an
  // absent item must also answer 0.
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(call("DeleteItem", R"({"TableName":")" + table() + R"(",)" + key("h", "r") + "}").rc, 0);
    if (c.before != nullptr) {
      QVariantMap item = json(c.before);
      // The key attributes are added here, so "before" lists only the non-key attributes.
      item.insert("id", QVariantMap{{"S", "h"}});
      item.insert("at", QVariantMap{{"S", "r"}});
      ASSERT_EQ(put(toJson(item).toStdString()).rc, 0);
    }
    Reply reply = update(c.updates, c.extra);
    EXPECT_EQ(reply.rc, c.rc);
    // The reply is compared as JSON text, so the exact spelling of every member counts, not just
    // the map's contents.
    EXPECT_EQ(reply.text(), c.reply);
    // The stored item is shown without its key attributes, or as "none" when there is no item.
    EXPECT_EQ(stored("h", "r"), c.after);
  }
}

TEST_F(UpdateTest, RefusedKeys) {
  // A key without a RangeKeyElement is refused with 2.
  Reply reply = call("UpdateItem", R"({"TableName":")" + table() +
                                       R"(","Key":{"HashKeyElement":{"S":"h"}},"AttributeUpdates":{}})");
  EXPECT_EQ(reply.rc, 2);
  EXPECT_TRUE(log_.contains("range key missing"));
  // A hash key given as a number is refused with 2 and logged as a wrong hash key.
  reply = call("UpdateItem", R"({"TableName":")" + table() +
                                 R"(","Key":{"HashKeyElement":{"N":"1"},"RangeKeyElement":{"S":""}}})");
  EXPECT_EQ(reply.rc, 2);
  EXPECT_TRUE(log_.contains("wrong hash-key"));
}

// The update is committed before the schema is read for the key attributes: a schema that
// can't be read leaves them out and the answer is still a success.
TEST_F(UpdateTest, KeysAreLeftOutWhenTheSchemaCannotBeRead) {
  // "nokeys" is created with no KeySchema, so its schema holds no key elements.
  ASSERT_EQ(call("CreateTable", R"({"TableName":")" + table("nokeys") + R"("})").rc, 0);
  // ALL_NEW would carry the key attributes; here the schema read fails, so they are missing, yet
  // the code is 0.
  Reply reply = update(R"({"v":{"Action":"PUT","Value":{"S":"a"}}})", R"(,"ReturnValues":"ALL_NEW")", "nokeys");
  EXPECT_EQ(reply.rc, 0);
  EXPECT_EQ(reply.text(), R"({"Attributes":{"v":{"S":"a"}}})");
  EXPECT_TRUE(log_.contains("[WARN] updateItem committed, but the schema read gave 2: key attributes left out"))
      << log_.text();
  EXPECT_EQ(stored("h", "r", "nokeys"), R"({"v":{"S":"a"}})");
}

// Many clients add 1 to one counter at once: every addition lands, deadlocks are retried
// and none reaches a client. Conditional updates on one value let exactly one through.
TEST_F(UpdateTest, ConcurrentAddsAreNeverLost) {
  // All environments are closed before the timings change, and the first update below reopens the
  // table's environment.
  registry_.removeAllEnvs();
  registry_.setMaintenanceTimings(bdbtest::quickTimings());  // the deadlock detector runs
  constexpr int kClients = 8, kAdds = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kAdds; ++i) {
        // Two attributes in changing order make the clients contend in more ways.
        Reply reply = update(c % 2 ? R"({"n":{"Action":"ADD","Value":{"N":"1"}}})"
                                   : R"({"m":{"Action":"ADD","Value":{"N":"-1"}},"n":{"Action":"ADD","Value":{"N":"1"}}})");
        // Any nonzero code counts, so a deadlock that reached a client would fail the test.
        if (reply.rc != 0) ++failures;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(failures.load(), 0) << log_.text();
  // Clients with even c also add -1 to m, giving 8 / 2 * 25 = 100 and m = -100; every client adds
  // 1 to n, giving 8 * 25 = 200.
  EXPECT_EQ(stored("h", "r"), QString(R"({"m":{"N":"-%1"},"n":{"N":"%2"}})")
                                  .arg(kClients / 2 * kAdds)
                                  .arg(kClients * kAdds)
                                  .toStdString());

  // v is set to 3, the value every conditional add below expects.
  ASSERT_EQ(update(R"({"v":{"Action":"PUT","Value":{"N":"3"}}})").rc, 0);
  std::atomic<int> passed{0}, refused{0};
  clients.clear();
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      // Only the first update to commit still sees 3. The rest see 4 and must answer 1, the
      // failed-condition code; any other code counts as a failure.
      int rc = update(R"({"v":{"Action":"ADD","Value":{"N":"1"}}})", R"(,"Expected":{"v":{"Value":{"N":"3"}}})").rc;
      (rc == 0 ? passed : refused)++;
      if (rc != 0 && rc != 1) ++failures;
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(passed.load(), 1);
  EXPECT_EQ(refused.load(), kClients - 1);
  EXPECT_EQ(failures.load(), 0);
  // The one add that passed leaves v at 4.
  EXPECT_EQ(get("h", "r").map.value("Item").toMap().value("v").toMap().value("N"), "4");
}

}  // namespace
