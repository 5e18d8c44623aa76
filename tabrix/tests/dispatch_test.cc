/*
 * Checks that the request dispatcher picks an operation by comparing the whole name byte for byte.
 * The first test compares the server's operationTable with kOperations, entry by entry and in
 * order, down to the member function each entry holds. RecordingTable copies the table's names but
 * swaps each operation for a lambda that records its index, so dispatch runs with no storage
 * behind it. A name that matches no entry runs nothing, leaves rc at 2 and logs an ERROR.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tabrix/bdbrequest.h"
#include "tabrix/tests/bdb_test_support.h"

namespace {

using Member = int (BDBRequest::*)();

// A wire name and the member function of BDBRequest that it should run.
struct NamedOperation {
  const char* name;
  Member member;
};

// The wire names and the operations they run, in the order dispatch compares them.
const std::vector<NamedOperation> kOperations = {
    {"DynamoDB_20111205.Query", &BDBRequest::queryTable},
    {"DynamoDB_20111205.GetItem", &BDBRequest::getItem},
    {"DynamoDB_20111205.PutItem", &BDBRequest::putItem},
    {"DynamoDB_20111205.UpdateItem", &BDBRequest::updateItem},
    {"DynamoDB_20111205.DescribeTable", &BDBRequest::describeTable},
    {"DynamoDB_20111205.UpdateTable", &BDBRequest::updateTable},
    {"DynamoDB_20111205.DeleteItem", &BDBRequest::deleteItem},
    {"DynamoDB_20111205.BatchWriteItem", &BDBRequest::batchWriteItem},
    {"DynamoDB_20111205.CreateTable", &BDBRequest::createTable},
    {"DynamoDB_20111205.DeleteTable", &BDBRequest::deleteTable},
    {"DynamoDB_20111205.Scan", &BDBRequest::scanTable},
};

TEST(DispatchTest, TableNamesEveryOperation) {
  const OperationTable& table = operationTable();
  ASSERT_EQ(table.size(), kOperations.size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, kOperations[i].name);
    // target<Member>() gives null unless the stored callable is exactly a member function pointer
    // of this type, so an entry wrapped in a lambda fails here.
    const Member* member = table[i].run.target<Member>();
    ASSERT_NE(member, nullptr) << kOperations[i].name;
    EXPECT_TRUE(*member == kOperations[i].member) << kOperations[i].name;
  }
}

// The server's table with each operation replaced by one that records that it ran.
class RecordingTable {
 public:
  RecordingTable() {
    for (size_t i = 0; i < operationTable().size(); ++i) {
      // Each lambda captures its index and returns 100 + i, so request.rc shows which entry ran.
      // It also captures this, so a RecordingTable must stay where it was built: a copy's lambdas
      // would still write to the original's ran_.
      table_.push_back({operationTable()[i].name, [this, i](BDBRequest&) {
                          ran_.push_back(i);
                          return static_cast<int>(100 + i);
                        }});
    }
  }
  const OperationTable& table() const { return table_; }
  const std::vector<size_t>& ran() const { return ran_; }

 private:
  OperationTable table_;
  std::vector<size_t> ran_;
};

// A fresh recording for each name, so exactly one entry may run and only once.
TEST(DispatchTest, EveryNameRunsItsOperationOnce) {
  for (size_t i = 0; i < kOperations.size(); ++i) {
    bdbtest::LogCapture log;
    RecordingTable recording;
    BDBRequest request(nullptr, nullptr, 1024);
    request.opName = kOperations[i].name;
    request.dispatch(recording.table());
    EXPECT_EQ(recording.ran(), std::vector<size_t>{i}) << kOperations[i].name;
    EXPECT_EQ(request.rc, static_cast<int32_t>(100 + i));
    EXPECT_EQ(log.text(), "");
  }
}

class UnknownNameTest : public ::testing::TestWithParam<QByteArray> {};

TEST_P(UnknownNameTest, IsNotDispatched) {
  bdbtest::LogCapture log;
  RecordingTable recording;
  BDBRequest request(nullptr, nullptr, 1024);
  request.opName = GetParam();
  request.dispatch(recording.table());
  EXPECT_TRUE(recording.ran().empty());
  EXPECT_EQ(request.rc, 2);
  EXPECT_TRUE(log.contains("[ERROR] bdbrequest ")) << log.text();
  EXPECT_TRUE(log.contains("Unknown request opcode is ")) << log.text();
}

// Near misses: changed case, a leading or trailing space, a cut-off or extended name, the bare
// prefix, the bare suffix, the empty name, and the 23-byte Query name with a NUL byte added
// (length 24). The NUL case fails, so the comparison uses the full byte length, not a C string.
INSTANTIATE_TEST_SUITE_P(Names, UnknownNameTest,
                         ::testing::Values(QByteArray("dynamodb_20111205.query"), QByteArray("DynamoDB_20111205.QUERY"),
                                           QByteArray("DynamoDB_20111205.Query "),
                                           QByteArray(" DynamoDB_20111205.Query"), QByteArray("DynamoDB_20111205.Que"),
                                           QByteArray("DynamoDB_20111205.Scans"), QByteArray("DynamoDB_20111205."),
                                           QByteArray("Query"), QByteArray(""),
                                           QByteArray("DynamoDB_20111205.Query\0", 24)));

// dispatch() with no argument uses the server's own table, and the log carries the whole unknown
// name.
TEST(DispatchTest, UnknownNameIsLoggedInFull) {
  bdbtest::LogCapture log;
  BDBRequest request(nullptr, nullptr, 1024);
  request.opName = "DynamoDB_20111205.PutItems";
  request.dispatch();
  EXPECT_EQ(request.rc, 2);
  EXPECT_TRUE(log.contains("Unknown request opcode is DynamoDB_20111205.PutItems\n")) << log.text();
}

}  // namespace
