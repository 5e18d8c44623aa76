// What the tests of the request object and the table operations share: JSON text as maps,
// the schema record of the tables they use, requests run as the request handler runs them,
// records written as the operations write them, and the fixture of tests that drive the
// operations through dispatch.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QVariantMap>
#include <string>

#include "tabrix/bdbrequest.h"
#include "tabrix/json.h"
#include "tabrix/store/bdbobjtable.h"
#include "tabrix/store/tablelayout.h"
#include "tabrix/tests/bdb_test_support.h"

namespace opstest {

// The parsed JSON object of text (a test's request, schema or expected reply).
inline QVariantMap json(const std::string& text) {
  QVariant parsed;
  EXPECT_TRUE(parseJson(QByteArray::fromStdString(text), &parsed)) << text;
  return parsed.toMap();
}

// The schema record of a table keyed by the text attributes "id" and "at", as CreateTable
// writes it for "orders".
constexpr char kOrdersSchema[] = R"({"CreationDateTime":123456,
  "KeySchema":{"HashKeyElement":{"AttributeName":"id","AttributeType":"S"},
               "RangeKeyElement":{"AttributeName":"at","AttributeType":"S"}},
  "ProvisionedThroughput":{"ReadCapacityUnits":5,"WriteCapacityUnits":5},
  "TableName":"orders","TableStatus":"ACTIVE"})";

// What one request answered.
struct Reply {
  int rc = 0;
  QVariantMap map;
  std::string text() const { return toJson(map).toStdString(); }
};

// Runs one request as the request handler does: a request object and connection table of
// its own, opName the full name ("DynamoDB_20111205.PutItem").
inline Reply dispatch(BDBObjTable* registry, const QByteArray& opName, const QVariantMap& body) {
  BDBObjTable conn(256);
  BDBRequest request(registry, &conn, 1024);
  request.opName = opName;
  request.requestMap = body;
  request.dispatch();
  return Reply{request.rc, request.responseMap};
}

// Writes the table's schema record through request's record layer, in a transaction of its
// own (the table's environment becomes request's). 0 or the first failure.
inline int putSchemaRecord(BDBRequest* request, const QByteArray& table, QVariantMap schema) {
  BDBEnv* env = nullptr;
  BDBIndex* db = nullptr;
  int rc = request->resolveEnv(table, true, &env);
  if (rc == 0) rc = request->resolveDb(table, kMetaDatabase, &db);
  if (rc == 0) rc = request->putDbTxn(db, schemaRecordKey(), &schema, nullptr, false);
  return rc;
}

// Writes an item record as PutItem stores it (attributes, key attributes left out) into the
// table's bucket file of hashKey, in a transaction of its own. 0 or the first failure.
inline int putItemRecord(BDBRequest* request, const QByteArray& table, const QByteArray& hashKey,
                         const QByteArray& rangeKey, QVariantMap attributes) {
  BDBEnv* env = nullptr;
  BDBIndex* db = nullptr;
  int rc = request->resolveEnv(table, true, &env);
  if (rc == 0) rc = request->resolveDb(itemFileName(table, hashBucket(hashKey)), kDataDatabase, &db);
  if (rc == 0) rc = request->putDbTxn(db, recordKey(hashKey, rangeKey), &attributes, nullptr, false);
  return rc;
}

// OpsTest: a registry with its environment directory (RegistryFixture), and the table
// operations run through dispatch, their bodies written as JSON text.
class OpsTest : public bdbtest::RegistryFixture {
 protected:
  // The environment directory, and "dir|stem" for a table in it, as JSON text spells them.
  std::string dir() const { return dirName().toStdString(); }
  std::string table(const std::string& stem = "orders") const { return dir() + "|" + stem; }

  // Runs the operation ("PutItem", ...) on the request body.
  Reply call(const char* operation, const QVariantMap& body) {
    return dispatch(&registry_, QByteArray("DynamoDB_20111205.") + operation, body);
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

  // The log written since mark (a size of log_.text()).
  std::string logSince(size_t mark) { return log_.text().substr(mark); }
};

}  // namespace opstest
