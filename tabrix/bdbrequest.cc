/*
 * Maps each operation name to its BDBRequest member, runs it and resets the request between
 * requests. dispatch searches the table in order, stores the member's result in rc and, after a
 * failure in a request that resolved an environment, asks the registry to drop that environment if
 * it panicked. clear() returns the per-request members to their first values while tableMemo keeps
 * the connection's table.
 */
#include "tabrix/bdbrequest.h"

#include "tabrix/log.h"
#include "tabrix/resultcodes.h"

namespace {
constexpr char kLogStem[] = "bdbrequest";
}

const OperationTable& operationTable() {
  // A function-local static, built once on first use; C++ makes that first initialization safe
  // across threads.
  static const OperationTable operations = {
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
  return operations;
}

BDBRequest::BDBRequest(BDBObjTable* registry, BDBObjTable* connTable, int32_t envSlots)
    : envSlots(envSlots), registry(registry), connTable(connTable) {}

bool BDBRequest::isPointOperation(const QByteArray& opName) {
  static const char* const kPointOperations[] = {"DynamoDB_20111205.GetItem", "DynamoDB_20111205.PutItem",
                                                 "DynamoDB_20111205.DeleteItem", "DynamoDB_20111205.UpdateItem"};
  for (const char* name : kPointOperations) {
    // An exact byte comparison: a name without the "DynamoDB_20111205." prefix is not a point
    // operation.
    if (opName == name) return true;
  }
  return false;
}

void BDBRequest::clear() {
  rc = 0;
  opName.clear();
  body.clear();
  requestMap.clear();
  responseMap.clear();
  hashKeyElement.clear();
  rangeKeyElement.clear();
  schemaLoaded = false;
  // Null rather than merely empty: envHome treats a null homeTableName as nothing asked yet, so
  // even an empty table name gets looked up.
  homeTableName = QByteArray();
  home = EnvHome();
  homeStamp = DirectoryStamp();
  // endRequest rather than a reset keeps the remembered table for the connection's next request.
  tableMemo.endRequest();
}

void BDBRequest::dispatch() { dispatch(operationTable()); }

void BDBRequest::dispatch(const OperationTable& operations) {
  for (const Operation& operation : operations) {
    if (operation.name == opName) {
      rc = operation.run(*this);
      // A failure may be the environment's own: once Berkeley DB panicked, it fails every
      // call until it is opened again with recovery, which its next request then does.
      if (rc != kResultOk && !home.key.isEmpty()) registry->removeIfPanicked(home.key);
      return;
    }
  }
  LOG_ERROR << "Unknown request opcode is " << opName;
  // kResultNotDone, the 2 the header promises.
  rc = kResultNotDone;
}
