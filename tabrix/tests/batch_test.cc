// BatchWriteItem through dispatch: all of a batch or nothing, tables of other directories
// handed back, refused entries, and batches that deadlock each other.
#include <gtest/gtest.h>

#include <QDir>
#include <atomic>
#include <thread>
#include <vector>

#include "tabrix/tests/ops_test_support.h"

namespace {

using opstest::json;
using opstest::Reply;

std::string putRequest(const std::string& id, const std::string& at, const std::string& attrs = "") {
  return R"({"PutRequest":{"Item":{"id":{"S":")" + id + R"("},"at":{"S":")" + at + R"("})" + attrs + "}}}";
}
std::string deleteRequest(const std::string& id, const std::string& at) {
  return R"({"DeleteRequest":{"Key":{"HashKeyElement":{"S":")" + id + R"("},"RangeKeyElement":{"S":")" + at +
         R"("}}}})";
}

class BatchTest : public opstest::OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    for (const char* stem : {"a", "b", "c"}) createTable(stem);
  }
  // BatchWriteItem of "RequestItems" given as JSON members: "name": [writes].
  Reply batch(const std::string& members) { return call("BatchWriteItem", R"({"RequestItems":{)" + members + "}}"); }
  std::string tableList(const std::string& name, const std::string& writes) {
    return "\"" + name + "\":[" + writes + "]";
  }
};

TEST_F(BatchTest, PutsAndDeletesOverSeveralTablesAreWritten) {
  ASSERT_EQ(put(R"({"id":{"S":"gone"},"at":{"S":"1"}})", "", "b").rc, 0);
  Reply reply = batch(tableList(table("a"), putRequest("k", "1", R"(,"v":{"S":"a"})") + "," + putRequest("k", "")) +
                      "," +
                      tableList(table("b"), putRequest("k", "1", R"(,"v":{"S":"b"})") + "," +
                                                deleteRequest("gone", "1") + "," + R"({"Other":{}})") +
                      "," + tableList(table("c"), deleteRequest("never", "x")));
  EXPECT_EQ(reply.rc, 0);
  EXPECT_EQ(reply.text(), "{}");
  EXPECT_EQ(stored("k", "1", "a"), R"({"v":{"S":"a"}})");
  EXPECT_EQ(stored("k", "", "a"), "{}");
  EXPECT_EQ(stored("k", "1", "b"), R"({"v":{"S":"b"}})");  // one key in two tables
  EXPECT_EQ(stored("gone", "1", "b"), "none");
}

TEST_F(BatchTest, AFailingEntryWritesNothingAndHandsEverythingBack) {
  struct Case {
    const char* name;
    std::string lastWrites;  // the list of table c, after puts into a and b
    int rc;
    const char* line;
  };
  const Case cases[] = {
      {"a key given twice", putRequest("x", "1") + "," + putRequest("x", "1", R"(,"v":{"S":"2"})"), 1,
       "Duplicate entries are present"},
      {"a put and a delete of one key", putRequest("x", "1") + "," + deleteRequest("x", "1"), 1,
       "Duplicate entries are present"},
      {"a put with a condition",
       R"({"PutRequest":{"Item":{"id":{"S":"x"},"at":{"S":"1"}},"Expected":{"v":{"Exists":false}}}})", 1,
       "condition check failed"},
      {"a delete asking for old values",
       R"({"DeleteRequest":{"Key":{"HashKeyElement":{"S":"x"},"RangeKeyElement":{"S":"1"}},"ReturnValues":"ALL_OLD"}})",
       1, "condition check failed"},
      {"a delete without range key", R"({"DeleteRequest":{"Key":{"HashKeyElement":{"S":"x"}}}})", 2,
       "range key missing"},
      {"an item without its hash key", R"({"PutRequest":{"Item":{"at":{"S":"1"}}}})", 2, "attr missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t mark = log_.text().size();
    const std::string members = tableList(table("a"), putRequest("p", "1", R"(,"v":{"S":"a"})")) + "," +
                                tableList(table("b"), putRequest("p", "1")) + "," +
                                tableList(table("c"), c.lastWrites);
    Reply reply = batch(members);
    EXPECT_EQ(reply.rc, c.rc);
    const std::string log = logSince(mark);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    // What comes back is what was sent, key attributes and all.
    EXPECT_EQ(reply.map.value("UnprocessedItems"), json("{" + members + "}"));
    EXPECT_EQ(stored("p", "1", "a"), "none");
    EXPECT_EQ(stored("p", "1", "b"), "none");
    EXPECT_EQ(stored("x", "1", "c"), "none");
  }

  // A table whose schema can't be read fails the batch the same way.
  const std::string members =
      tableList(table("a"), putRequest("p", "1")) + "," + tableList(table("never"), putRequest("p", "1"));
  Reply reply = batch(members);
  EXPECT_EQ(reply.rc, 3);
  EXPECT_TRUE(log_.contains("batchWriteItem schema load failed: " + table("never") + "\n"));
  EXPECT_EQ(reply.map.value("UnprocessedItems"), json("{" + members + "}"));
  EXPECT_EQ(stored("p", "1", "a"), "none");
}

TEST_F(BatchTest, TablesOfAnotherDirectoryComeBack) {
  // dir|a and dir|c sort around "dir|b|x", a table of the directory "dir|b".
  const std::string other = table("b") + "|x";
  const std::string members = tableList(table("a"), putRequest("k", "1")) + "," +
                              tableList(other, putRequest("k", "1")) + "," + tableList(table("c"), putRequest("k", "1"));
  Reply reply = batch(members);
  EXPECT_EQ(reply.rc, 0);
  EXPECT_EQ(toJson(reply.map.value("UnprocessedItems")),
            toJson(json("{" + tableList(other, putRequest("k", "1")) + "," +
                        tableList(table("c"), putRequest("k", "1")) + "}")));
  EXPECT_TRUE(log_.contains("paths ain't same newpath " + table("b") + " envDup " + dir() + "\n")) << log_.text();
  EXPECT_EQ(stored("k", "1", "a"), "{}");
  EXPECT_EQ(stored("k", "1", "c"), "none");

  // Another spelling of the same directory is the same environment.
  reply = batch(tableList(dir() + "/|a", putRequest("s", "1")) + "," + tableList(table("b"), putRequest("s", "1")));
  EXPECT_EQ(reply.rc, 0);
  EXPECT_FALSE(reply.map.contains("UnprocessedItems"));
  EXPECT_EQ(stored("s", "1", "b"), "{}");
}

TEST_F(BatchTest, ABatchOverManyTablesOpenedForTheFirstTimeIsWritten) {
  std::string members;
  for (int t = 0; t < 16; ++t) {
    const std::string stem = "t" + std::to_string(t);
    createTable(stem);
    std::string writes;
    for (int i = 0; i < 4; ++i) writes += (i ? "," : "") + putRequest("k" + std::to_string(i), "1");
    members += (t ? "," : "") + tableList(table(stem), writes);
  }
  registry_.removeAllEnvs();  // as after a restart: nothing of the environment is open
  Reply reply = batch(members);
  EXPECT_EQ(reply.rc, 0) << reply.text();
  EXPECT_EQ(reply.text(), "{}");
  for (int t = 0; t < 16; ++t) EXPECT_EQ(stored("k3", "1", "t" + std::to_string(t)), "{}") << t;
}

TEST_F(BatchTest, EmptyRequestItemsAnswers4) {
  for (const char* body : {R"({})", R"({"RequestItems":{}})", R"({"RequestItems":[]})"}) {
    Reply reply = call("BatchWriteItem", body);
    EXPECT_EQ(reply.rc, 4) << body;
    EXPECT_TRUE(reply.map.isEmpty());
  }
  EXPECT_EQ(log_.count("empty request"), 3u);
}

// Batches that write two items in opposite orders deadlock each other; Berkeley DB aborts
// one, which is redone whole. No client sees a deadlock, and the two items always carry
// the value of one and the same batch.
TEST_F(BatchTest, DeadlockedBatchesAreRedoneWhole) {
  registry_.removeAllEnvs();
  registry_.setMaintenanceTimings(bdbtest::quickTimings());
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 6; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < 15; ++i) {
        const std::string v = R"(,"v":{"N":")" + std::to_string(c * 100 + i) + R"("})";
        const std::string first = putRequest("one", "1", v), second = putRequest("two", "2", v);
        Reply reply = batch(tableList(table("a"), c % 2 ? first + "," + second : second + "," + first));
        if (reply.rc != 0 || reply.map.contains("UnprocessedItems")) ++failures;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(failures.load(), 0) << log_.text();
  EXPECT_NE(stored("one", "1", "a"), "none");
  EXPECT_EQ(stored("one", "1", "a"), stored("two", "2", "a"));
}

}  // namespace
