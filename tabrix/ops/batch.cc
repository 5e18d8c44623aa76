// BatchWriteItem: puts and deletes over the tables of one environment in one transaction.
// The writes are checked and their databases opened first; only then does the transaction
// begin, so nothing is opened while it holds locks.
#include "tabrix/bdbrequest.h"

#include <db_cxx.h>

#include <utility>

#include "tabrix/backoff.h"
#include "tabrix/json.h"
#include "tabrix/log.h"
#include "tabrix/resultcodes.h"
#include "tabrix/store/bdbindex.h"
#include "tabrix/store/bdbtxn.h"
#include "tabrix/store/tablelayout.h"

namespace {

constexpr char kLogStem[] = "bdbrequest";

// The tables from `from` on, with the lists the client sent.
QVariantMap tablesFrom(const QVariantMap& requestItems, QVariantMap::const_iterator from) {
  QVariantMap rest;
  for (auto it = from; it != requestItems.constEnd(); ++it) rest.insert(it.key(), it.value());
  return rest;
}

// Adds a checked write unless its record key came before in the same table's list.
int addUnlessSeen(BatchWrite write, QSet<QByteArray>* seenKeys, BatchWrites* prepared) {
  // seenKeys belongs to one table's list, so one record key may appear once per table; a repeat
  // fails the whole batch.
  if (seenKeys->contains(write.key)) {
    LOG_ERROR << "Duplicate entries are present";
    return kResultConditionFailed;
  }
  seenKeys->insert(write.key);
  prepared->push_back(std::move(write));
  return kResultOk;
}

}  // namespace

// 0 when both names lead to the same environment home key, 1 (logged) otherwise.
int BDBRequest::checkSameEnv(const QByteArray& firstTable, const QByteArray& tableName) const {
  // Two spellings of one directory are one environment.
  if (BDBObjTable::envHome(tableName).key == BDBObjTable::envHome(firstTable).key) return 0;
  LOG_ERROR << "paths ain't same newpath " << envDirectory(tableName) << " envDup " << envDirectory(firstTable);
  return 1;
}

int BDBRequest::batchPut(const QByteArray& tableName, const QVariantMap& putRequest, QSet<QByteArray>* seenKeys,
                         BatchWrites* prepared) {
  // Returned values and conditions are not accepted inside a batch; asking for either fails the
  // whole batch.
  if (putRequest.contains("ReturnValues") || putRequest.contains("Expected")) {
    LOG_ERROR << "condition check failed";
    return kResultConditionFailed;
  }
  // A copy: the request's own item stays whole for "UnprocessedItems".
  BatchWrite write;
  write.put = true;
  write.item = putRequest.value("Item").toMap();
  QByteArray hashKey, rangeKey;
  int rc = parseItemKey(&write.item, &hashKey, &rangeKey);
  if (rc != 0) return rc;
  // The bucket database is opened here, before any transaction begins.
  rc = openItemDb(tableName, hashKey, &write.db);
  if (rc != 0) return rc;
  write.key = recordKey(hashKey, rangeKey);
  return addUnlessSeen(std::move(write), seenKeys, prepared);
}

int BDBRequest::batchDelete(const QByteArray& tableName, const QVariantMap& deleteRequest, QSet<QByteArray>* seenKeys,
                            BatchWrites* prepared) {
  if (deleteRequest.contains("ReturnValues") || deleteRequest.contains("Expected")) {
    LOG_ERROR << "condition check failed";
    return kResultConditionFailed;
  }
  QByteArray hashKey, rangeKey;
  int rc = readRequestKey(deleteRequest.value("Key").toMap(), &hashKey, &rangeKey);
  if (rc != 0) return rc;
  BatchWrite write;
  rc = openItemDb(tableName, hashKey, &write.db);
  if (rc != 0) return rc;
  write.key = recordKey(hashKey, rangeKey);
  return addUnlessSeen(std::move(write), seenKeys, prepared);
}

int BDBRequest::prepareBatch(const QByteArray& tableName, const QVariantList& writes, BatchWrites* prepared) {
  QSet<QByteArray> seenKeys;
  for (const QVariant& element : writes) {
    const QVariantMap write = element.toMap();
    int rc = kResultOk;
    // An element with neither PutRequest nor DeleteRequest is skipped without error; the first
    // failing element ends the table's preparation.
    if (write.contains("PutRequest")) {
      rc = batchPut(tableName, write.value("PutRequest").toMap(), &seenKeys, prepared);
    } else if (write.contains("DeleteRequest")) {
      rc = batchDelete(tableName, write.value("DeleteRequest").toMap(), &seenKeys, prepared);
    }
    if (rc != kResultOk) return rc;
  }
  return kResultOk;
}

int BDBRequest::writeBatch(const BatchWrites& prepared, BDBTxn* txn) {
  for (const BatchWrite& write : prepared) {
    // Each attempt copies the prepared items, so a deadlock retry writes them as prepared rather
    // than as an earlier attempt left them.
    QVariantMap item = write.item;  // putDb may hand back through it
    int rc = write.put ? putDb(write.db, write.key, &item, nullptr, false, txn)
                       : deleteDb(write.db, write.key, nullptr, nullptr, txn);
    // The first failing write ends the batch with its code.
    if (rc != kResultOk) return rc;
  }
  return kResultOk;
}

int BDBRequest::batchWriteItem() {
  const QVariantMap requestItems = requestMap.value("RequestItems").toMap();
  if (requestItems.isEmpty()) {
    LOG_ERROR << "empty request";
    // No RequestItems at all, or an empty object, is answered as a missing parameter.
    return kResultNoTables;
  }
  QByteArray firstTable;
  // The first table in key order fixes the environment the whole batch must share, and its read
  // lock is held until the response is built.
  if (readTableName(requestItems.firstKey(), &firstTable) != kResultOk) return kResultNotDone;
  BDBTableLock lock;
  int rc = openTableForRead(firstTable, &lock);
  if (rc != 0) return rc;

  QVariantMap unprocessed;
  BatchWrites prepared;
  // On success, prepared may cover only the tables before one in another environment, with those
  // from there on left in unprocessed.
  rc = prepareTables(requestItems, firstTable, &prepared, &unprocessed);
  if (rc == 0) {
    // A deadlock writes the whole batch again, in a transaction of its own.
    bool began = false;
    bool written = false;
    rc = retryOnDeadlock(
        [&] {
          // Reset on every attempt so the flags describe the last one.
          began = written = false;
          return inTransaction([&](BDBTxn* txn) {
            began = true;
            int rc = writeBatch(prepared, txn);
            written = rc == 0;
            return rc;
          });
        },
        [](int32_t window) { LOG_WARN << "WriteBatchItem Got deadlock retry " << window; }, WarnWindow::kAttempted);
    // If no attempt reached the transaction body, nothing is reported unprocessed; if the body ran
    // but a write failed, every table of the request is reported, including any from another
    // environment.
    if (!began) {
      unprocessed.clear();
    } else if (!written) {
      unprocessed = requestItems;
    }
  }

  // Released before the response map is filled.
  lock.release();
  if (!unprocessed.isEmpty()) responseMap.insert("UnprocessedItems", unprocessed);
  return rc;
}

int BDBRequest::prepareTables(const QVariantMap& requestItems, const QByteArray& firstTable, BatchWrites* prepared,
                              QVariantMap* unprocessed) {
  // Tables are visited in map key order, the first table among them.
  for (auto table = requestItems.constBegin(); table != requestItems.constEnd(); ++table) {
    QByteArray tableName;
    int rc = readTableName(table.key(), &tableName);
    // With tables a, b and c where b lives in another environment, b and c go to UnprocessedItems
    // and only a's writes are made, returning success.
    if (rc == kResultOk && checkSameEnv(firstTable, tableName) != 0) {
      *unprocessed = tablesFrom(requestItems, table);
      return kResultOk;
    }
    if (rc == kResultOk) {
      QVariantMap schema;
      rc = loadSchema(tableName, &schema, true);
      if (rc != 0) LOG_ERROR << "batchWriteItem schema load failed: " << tableName;
    }
    if (rc == kResultOk) rc = prepareBatch(tableName, table.value().toList(), prepared);
    // A table whose name, schema or writes fail stops the loop and reports every table of the
    // request as unprocessed.
    if (rc != kResultOk) {
      *unprocessed = requestItems;
      return rc;
    }
  }
  return kResultOk;
}
