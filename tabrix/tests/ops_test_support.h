// A fixture for tests of the table operations: a temporary environment directory, a
// registry, and requests run through dispatch as the request handler runs them (a fresh
// request object and connection table for each).
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>
#include <string>

#include "tabrix/bdbrequest.h"
#include "tabrix/json.h"
#include "tabrix/store/bdbobjtable.h"
#include "tabrix/tests/bdb_test_support.h"

namespace opstest {

// The parsed JSON object of text (a test's request or expected reply).
inline QVariantMap json(const std::string& text) {
  QVariant parsed;
  EXPECT_TRUE(parseJson(QByteArray::fromStdString(text), &parsed)) << text;
  return parsed.toMap();
}

// What one request answered.
struct Reply {
  int rc = 0;
  QVariantMap map;
  std::string text() const { return toJson(map).toStdString(); }
};

class OpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    registry_.setMaintenanceTimings(bdbtest::idleTimings());
  }
  void TearDown() override { registry_.removeAllEnvs(); }

  // The environment directory, as table names spell it.
  std::string dir() const { return QFile::encodeName(dir_.path()).toStdString(); }
  // "dir|stem", the name of a table in the environment directory.
  std::string table(const std::string& stem = "orders") const { return dir() + "|" + stem; }

  // Runs the operation ("PutItem", ...) on the request body.
  Reply call(const char* operation, const QVariantMap& body) {
    BDBObjTable conn(256);
    BDBRequest request(&registry_, &conn, 1024);
    request.opName = QByteArray("DynamoDB_20111205.") + operation;
    request.requestMap = body;
    request.dispatch();
    return Reply{request.rc, request.responseMap};
  }
  Reply call(const char* operation, const std::string& body) { return call(operation, json(body)); }

  // Creates a table keyed by the text attributes "id" and "at".
  void createTable(const std::string& stem = "orders") {
    Reply reply = call("CreateTable", R"({"TableName":")" + table(stem) + R"(",
        "KeySchema":{"HashKeyElement":{"AttributeName":"id","AttributeType":"S"},
                     "RangeKeyElement":{"AttributeName":"at","AttributeType":"S"}},
        "ProvisionedThroughput":{"ReadCapacityUnits":5,"WriteCapacityUnits":5}})");
    ASSERT_EQ(reply.rc, 0) << reply.text();
  }
  // PutItem of an item given as JSON text; the item must name its keys.
  Reply put(const std::string& item, const std::string& extra = "", const std::string& stem = "orders") {
    return call("PutItem", R"({"TableName":")" + table(stem) + R"(","Item":)" + item + extra + "}");
  }
  // The "Key" member of a request for the item (id, at).
  static std::string key(const std::string& id, const std::string& at) {
    return R"("Key":{"HashKeyElement":{"S":")" + id + R"("},"RangeKeyElement":{"S":")" + at + R"("}})";
  }
  Reply get(const std::string& id, const std::string& at, const std::string& extra = "",
            const std::string& stem = "orders") {
    return call("GetItem", R"({"TableName":")" + table(stem) + R"(",)" + key(id, at) + extra + "}");
  }
  // The stored item (id, at) as JSON text, or "none".
  std::string stored(const std::string& id, const std::string& at, const std::string& stem = "orders") {
    Reply reply = get(id, at, "", stem);
    EXPECT_EQ(reply.rc, 0) << reply.text();
    return reply.map.contains("Item") ? toJson(reply.map.value("Item")).toStdString() : "none";
  }

  // The log written since mark (a size of log_.text()). The capture lives as long as the
  // fixture: maintenance threads read the log settings while environments are open.
  std::string logSince(size_t mark) { return log_.text().substr(mark); }

  bdbtest::LogCapture log_;
  QTemporaryDir dir_;
  BDBObjTable registry_{8192};
};

}  // namespace opstest
