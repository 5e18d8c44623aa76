// CreateTable, DescribeTable and DeleteTable through dispatch, and the table lock that
// keeps DeleteTable and the other operations apart.
#include <db_cxx.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "tabrix/store/bdbenv.h"
#include "tabrix/store/bdbobjtable.h"
#include "tabrix/store/tablelayout.h"
#include "tabrix/tests/ops_test_support.h"

namespace {

using opstest::json;
using opstest::Reply;

// Hash key "id" and range key "at", both strings; tests that need a full schema create tables with
// it.
const char* kKeySchema = R"({"HashKeyElement":{"AttributeName":"id","AttributeType":"S"},
                             "RangeKeyElement":{"AttributeName":"at","AttributeType":"S"}})";

class TablesTest : public opstest::OpsTest {
 protected:
  Reply describe(const std::string& name) { return call("DescribeTable", R"({"TableName":")" + name + R"("})"); }
  Reply deleteTable(const std::string& name) { return call("DeleteTable", R"({"TableName":")" + name + R"("})"); }
  // Resolves the test table's environment through a fresh connection and request, and is true only
  // when resolveEnv answers 0; tests use it to see whether DeleteTable or a panic took the
  // environment out of the registry.
  bool envOpen() {
    BDBObjTable conn(256);
    BDBRequest request(&registry_, &conn, 1024);
    BDBEnv* env = nullptr;
    return request.resolveEnv(QByteArray::fromStdString(table()), false, &env) == 0;
  }
};

TEST_F(TablesTest, CreateTableWritesTheSchemaRecordAndAnswersIt) {
  // The reply echoes the given key schema and throughput under "TableDescription", adding the
  // name, a creation time and status ACTIVE.
  Reply reply = call("CreateTable", R"({"TableName":")" + table() + R"(","KeySchema":)" + kKeySchema +
                                        R"(,"ProvisionedThroughput":{"ReadCapacityUnits":5,"WriteCapacityUnits":7}})");
  ASSERT_EQ(reply.rc, 0) << reply.text();
  const QVariantMap schema = json(R"({"CreationDateTime":123456,"KeySchema":)" + std::string(kKeySchema) +
                                  R"(,"ProvisionedThroughput":{"ReadCapacityUnits":5,"WriteCapacityUnits":7},
                                   "TableName":")" + table() + R"(","TableStatus":"ACTIVE"})");
  EXPECT_EQ(reply.map, (QVariantMap{{"TableDescription", schema}})) << reply.text();

  // What DescribeTable answers is the stored record with three members set.
  reply = describe(table());
  ASSERT_EQ(reply.rc, 0) << reply.text();
  QVariantMap described = schema;
  // No item has been put, yet ItemCount is 1.
  described.insert("ItemCount", 1);
  described.insert("TableSizeBytes", 0);  // no directory is named "dir|orders"
  EXPECT_EQ(toJson(reply.map), toJson(QVariantMap{{"Table", described}})) << reply.text();
  // With a bar in the name, the stem becomes a file inside the named directory.
  EXPECT_TRUE(QFileInfo(dir_.filePath("orders")).isFile());
}

TEST_F(TablesTest, CreateTableReplacesASchemaAndStoresWhatItIsGiven) {
  createTable();
  // A second CreateTable with no KeySchema overwrites the stored schema, so DescribeTable then
  // fails with 3 and logs the failed key-element reads.
  Reply reply = call("CreateTable", R"({"TableName":")" + table() + R"("})");
  ASSERT_EQ(reply.rc, 0) << reply.text();
  reply = describe(table());
  EXPECT_EQ(reply.rc, 3);  // no key elements now
  EXPECT_EQ(reply.map.value("Table").toMap().value("KeySchema"), QVariantMap());
  EXPECT_EQ(reply.map.value("Table").toMap().value("ProvisionedThroughput"), QVariantMap());
  EXPECT_TRUE(log_.contains("wrond key rc1 2 rc2 2\n")) << log_.text();
}

TEST_F(TablesTest, DescribeTableAnswers3ForAMissingDirectoryOrTable) {
  // The missing directory is logged, and looking it up must not create it.
  std::string missing = dir() + "/nowhere|orders";
  Reply reply = describe(missing);
  EXPECT_EQ(reply.rc, 3);
  EXPECT_TRUE(reply.map.isEmpty()) << reply.text();
  EXPECT_TRUE(log_.contains("path " + dir() + "/nowhere does not exist \n")) << log_.text();
  EXPECT_FALSE(QFileInfo::exists(dir_.filePath("nowhere")));

  // An existing directory holding no such table answers the same 3 and an empty map.
  reply = describe(table("never"));
  EXPECT_EQ(reply.rc, 3);
  EXPECT_TRUE(reply.map.isEmpty()) << reply.text();
}

TEST_F(TablesTest, DescribeTableOfANameWithoutABarSizesTheDirectory) {
  // With no "|" the directory is the environment and the stem its last component.
  QDir(dir_.path()).mkdir("env");
  const std::string name = dir() + "/env";
  Reply reply = call("CreateTable", R"({"TableName":")" + name + R"(","KeySchema":)" + kKeySchema + "}");
  ASSERT_EQ(reply.rc, 0) << reply.text();
  reply = describe(name);
  ASSERT_EQ(reply.rc, 0) << reply.text();
  QVariantMap described = reply.map.value("Table").toMap();
  EXPECT_EQ(described.value("TableName").toString().toStdString(), name);
  qint64 size = 0;
  // TableSizeBytes is the sum of the regular files in the environment directory, so the test
  // computes that same sum.
  for (const QFileInfo& file : QDir(dir_.filePath("env")).entryInfoList(QDir::Files)) size += file.size();
  EXPECT_GT(size, 0);
  EXPECT_EQ(described.value("TableSizeBytes").toLongLong(), size);
  // The stem "env" becomes a file inside the directory "env".
  EXPECT_TRUE(QFileInfo(dir_.filePath("env/env")).isFile());
}

TEST_F(TablesTest, DeleteTableClosesTheEnvironmentAndTheNextRequestReopensIt) {
  createTable();
  createTable("customers");
  ASSERT_EQ(put(R"({"id":{"S":"a"},"at":{"S":"1"},"v":{"S":"kept"}})").rc, 0);
  ASSERT_EQ(put(R"({"id":{"S":"b"},"at":{"S":"2"}})", "", "customers").rc, 0);
  ASSERT_TRUE(envOpen());

  // DeleteTable closes the whole environment, not just this table: the table file and log files
  // stay on disk, and the data reads back once the next request reopens it.
  EXPECT_EQ(deleteTable(table()).rc, 0);
  EXPECT_FALSE(envOpen());  // every table of the directory went with it
  EXPECT_TRUE(QFileInfo(dir_.filePath("orders")).isFile());
  EXPECT_FALSE(bdbtest::entries(dir_.path(), "log.").isEmpty());

  // stored() makes a new request, which reopens the environment; "customers" reads "{}" because
  // its item had only key attributes.
  EXPECT_EQ(stored("a", "1"), R"({"v":{"S":"kept"}})");
  EXPECT_EQ(stored("b", "2", "customers"), "{}");
  EXPECT_EQ(describe(table()).rc, 0);

  // Nothing open, nothing to close; refused names change nothing either.
  EXPECT_EQ(deleteTable(dir() + "/nowhere|orders").rc, 0);
  EXPECT_EQ(deleteTable(table("..")).rc, 0);
  EXPECT_EQ(deleteTable(table()).rc, 0);
  EXPECT_EQ(deleteTable(table()).rc, 0);
}

TEST_F(TablesTest, OperationsAnswer3WhileDeleteTableHoldsTheLock) {
  createTable();
  ASSERT_EQ(put(R"({"id":{"S":"a"},"at":{"S":"1"}})").rc, 0);
  std::promise<void> locked, done;
  // A second thread takes the table lock with true and holds it until done is set, so every
  // request below runs while the lock is held.
  std::thread deleter([&] {
    BDBTableLock lock;
    EXPECT_EQ(registry_.lockTable(BDBObjTable::envHome(QByteArray::fromStdString(table())).key, true, &lock), 1);
    locked.set_value();
    done.get_future().wait();
  });
  locked.get_future().wait();
  const std::string name = R"({"TableName":")" + table() + R"(",)";
  // One request of each kind. DescribeTable's extra member is there only so it can reuse the
  // shared prefix. Each must answer 3 while the lock is held.
  const std::pair<const char*, std::string> requests[] = {
      {"CreateTable", name + R"("KeySchema":{}})"},
      {"DescribeTable", name + R"("x":0})"},
      {"PutItem", name + R"("Item":{"id":{"S":"a"},"at":{"S":"1"}}})"},
      {"GetItem", name + key("a", "1") + "}"},
      {"DeleteItem", name + key("a", "1") + "}"},
  };
  for (const auto& request : requests) {
    Reply reply = call(request.first, request.second);
    EXPECT_EQ(reply.rc, 3) << request.first << " " << reply.text();
  }
  done.set_value();
  deleter.join();
  // The refused PutItem and DeleteItem left the stored item as it was: key attributes only, so it
  // reads "{}".
  EXPECT_EQ(stored("a", "1"), "{}");
}

// Puts, gets and deletes race with DeleteTable of their environment: each answers 0 or 3
// and nothing crashes (run it under the sanitizers).
TEST_F(TablesTest, DeleteTableRacingWithItemRequests) {
  createTable();
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0}, written{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    // Each writer cycles through eight ids of its own and counts successful puts; any answer other
    // than 0 or 3, from the put or the get, counts as unexpected.
    writers.emplace_back([&, w] {
      for (int i = 0; !stop; ++i) {
        const std::string id = std::to_string(w) + "-" + std::to_string(i % 8);
        int rc = put(R"({"id":{"S":")" + id + R"("},"at":{"S":"r"},"v":{"N":")" + std::to_string(i) + R"("}})").rc;
        if (rc == 0) ++written;
        int got = get(id, "r").rc;
        if ((rc != 0 && rc != 3) || (got != 0 && got != 3)) ++unexpected;
      }
    });
  }
  for (int round = 0; round < 8; ++round) {
    // Round n waits until more than 4n puts have succeeded in total (round 0 needs 1, round 7
    // needs 29), so each delete falls among live writes.
    ASSERT_TRUE(bdbtest::waitFor([&] { return written.load() > round * 4; }));
    EXPECT_EQ(deleteTable(table()).rc, 0);
  }
  stop = true;
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(unexpected.load(), 0) << log_.text();
  // After the race the table still describes, so the repeated deletes never removed its schema.
  EXPECT_EQ(describe(table()).rc, 0);
}

// Once Berkeley DB panicked an environment, its request answers an error, and takes it out
// of the registry as DeleteTable does; the next request opens it again, with recovery. A
// connection that remembered the table (TableMemo) never uses the closed one again, and
// another environment serves on throughout.
TEST_F(TablesTest, APanickedEnvironmentIsClosedAndItsNextRequestOpensItWithRecovery) {
  // The checkpointer would remove the panicked environment too: none runs here.
  BDBMaintenanceTimings timings = bdbtest::idleTimings();
  timings.firstCheckpointDelay = std::chrono::hours(1);
  registry_.setMaintenanceTimings(timings);
  createTable();
  ASSERT_EQ(put(R"({"id":{"S":"a"},"at":{"S":"1"},"v":{"S":"kept"}})").rc, 0);
  ASSERT_TRUE(QDir(dir_.path()).mkpath("other"));
  const std::string other = dir() + "/other|orders";
  // A second environment in "other" must keep serving while the first is panicked and reopened.
  ASSERT_EQ(call("CreateTable", R"({"TableName":")" + other + R"(","KeySchema":)" + kKeySchema + "}").rc, 0);
  ASSERT_EQ(call("PutItem", R"({"TableName":")" + other + R"(","Item":{"id":{"S":"b"},"at":{"S":"2"}}})").rc, 0);
  auto otherServes = [&] {
    Reply reply = call("GetItem", R"({"TableName":")" + other + R"(",)" + key("b", "2") + "}");
    return reply.rc == 0 && reply.map.contains("Item");
  };
  // A key whose item file is not open yet.
  std::string fresh = "c";
  while (hashBucket(QByteArray::fromStdString(fresh)) == hashBucket("a")) fresh += "c";

  BDBObjTable conn(256);
  BDBRequest connection(&registry_, &conn, 1024);
  // Each call resets the request and the connection with clear and clearConnection, then
  // dispatches GetItem on the same connection objects, so whatever the connection remembered
  // carries over between calls.
  auto getOnConnection = [&](const std::string& id) {
    connection.clear();
    conn.clearConnection();
    connection.opName = "DynamoDB_20111205.GetItem";
    connection.requestMap = json(R"({"TableName":")" + table() + R"(",)" + key(id, "1") + "}");
    connection.dispatch();
    return Reply{connection.rc, connection.responseMap};
  };
  // Fetches the open environment from the registry and sets DB_PANIC_ENVIRONMENT, after which
  // Berkeley DB fails its calls in that environment with DB_RUNRECOVERY.
  auto panic = [&] {
    BDBEnv* env = nullptr;
    ASSERT_EQ(registry_.openEnv(bdbtest::homeOf(QString::fromStdString(table())), &env, 1024, false), 0);
    env->set_flags(DB_PANIC_ENVIRONMENT, 1);
  };
  const std::string home = BDBObjTable::envHome(QByteArray::fromStdString(table())).path.toStdString();
  // The first GetItem on the connection opens the environment and the item file of "a".
  ASSERT_EQ(getOnConnection("a").map.value("Item"), json(R"({"v":{"S":"kept"}})"));

  // Its item file not yet open: no handle can be made for it.
  panic();
  const uint64_t removals = registry_.envRemovals();
  // fresh lands in an item file not yet open, so no new handle can be made: the answer is
  // kBdbNoHandle, with a critical log line and exactly one removal from the registry.
  Reply failed = get(fresh, "1");
  EXPECT_EQ(failed.rc, kBdbNoHandle) << failed.text();
  EXPECT_EQ(failed.map, QVariantMap()) << failed.text();
  EXPECT_TRUE(log_.contains("[CRIT] bdb ")) << log_.text();
  EXPECT_EQ(log_.count(" Environment " + home + " panicked (DB_RUNRECOVERY): closed, its next request opens it "
                       "with recovery\n"), 1u) << log_.text();
  EXPECT_FALSE(envOpen());
  EXPECT_EQ(registry_.envRemovals(), removals + 1);
  EXPECT_TRUE(otherServes());
  // The connection that remembered it reaches the environment opened again.
  EXPECT_EQ(getOnConnection("a").map.value("Item"), json(R"({"v":{"S":"kept"}})"));
  // Two "Adding new env path" lines: the first open and the reopen after the panic.
  EXPECT_EQ(log_.count("Adding new env path " + home + " "), 2u);

  // Its databases open: every transaction fails, the connection's own too.
  panic();
  // This time the item file of "a" is already open, so the failure comes from the transaction
  // itself, as DB_RUNRECOVERY.
  EXPECT_EQ(getOnConnection("a").rc, DB_RUNRECOVERY);
  EXPECT_FALSE(envOpen());
  EXPECT_EQ(registry_.envRemovals(), removals + 2);
  EXPECT_TRUE(otherServes());
  EXPECT_EQ(getOnConnection("a").map.value("Item"), json(R"({"v":{"S":"kept"}})"));
  EXPECT_EQ(stored(fresh, "1"), "none");
  // Three opens in all: the first one and one after each panic.
  EXPECT_EQ(log_.count("Adding new env path " + home + " "), 3u);
}

}  // namespace
