// BatchWriteItem: puts and deletes over the tables of one environment in one transaction.
#include "tabrix/bdbrequest.h"

#include <db_cxx.h>

#include "tabrix/backoff.h"
#include "tabrix/bdbindex.h"
#include "tabrix/bdbobjtable.h"
#include "tabrix/bdbtxn.h"
#include "tabrix/json.h"
#include "tabrix/log.h"
#include "tabrix/resultcodes.h"
#include "tabrix/settings.h"
#include "tabrix/tablelayout.h"

namespace {

constexpr char kLogStem[] = "bdbrequest";

// The tables from `from` on, with the lists the client sent.
QVariantMap tablesFrom(const QVariantMap& requestItems, QVariantMap::const_iterator from) {
  QVariantMap rest;
  for (auto it = from; it != requestItems.constEnd(); ++it) rest.insert(it.key(), it.value());
  return rest;
}

}  // namespace

int BDBRequest::checkSameEnv(QByteArray* batchDirectory, const QByteArray& tableName) const {
  const QByteArray directory = envDirectory(tableName);
  if (batchDirectory->isEmpty()) {
    *batchDirectory = directory;
    return 0;
  }
  // Two spellings of one directory are one environment.
  if (BDBObjTable::canonicalDirectory(latin1Text(directory)) !=
      BDBObjTable::canonicalDirectory(latin1Text(*batchDirectory))) {
    LOG_ERROR << "paths ain't same newpath " << directory << " envDup " << *batchDirectory;
    return 1;
  }
  return 0;
}

int BDBRequest::batchPut(const QByteArray& tableName, const QVariantMap& putRequest, BDBTxn* txn,
                         QSet<QByteArray>* seenKeys) {
  if (putRequest.contains("ReturnValues") || putRequest.contains("Expected")) {
    LOG_ERROR << "condition check failed";
    return kResultConditionFailed;
  }
  // A copy: the request's own item stays whole for "UnprocessedItems".
  QVariantMap item = putRequest.value("Item").toMap();
  QByteArray hashKey, rangeKey;
  int rc = parseItemKey(&item, &hashKey, &rangeKey);
  if (rc != 0) return rc;
  BDBIndex* db = nullptr;
  rc = openItemDb(tableName, hashKey, &db);
  if (rc != 0) return rc;
  const QByteArray key = recordKey(hashKey, rangeKey);
  if (seenKeys->contains(key)) {
    LOG_ERROR << "Duplicate entries are present";
    return kResultConditionFailed;
  }
  seenKeys->insert(key);
  return putDb(db, key, &item, nullptr, false, txn);
}

int BDBRequest::batchDelete(const QByteArray& tableName, const QVariantMap& deleteRequest, BDBTxn* txn,
                            QSet<QByteArray>* seenKeys) {
  if (deleteRequest.contains("ReturnValues") || deleteRequest.contains("Expected")) {
    LOG_ERROR << "condition check failed";
    return kResultConditionFailed;
  }
  QByteArray hashKey, rangeKey;
  int rc = readRequestKey(deleteRequest.value("Key").toMap(), &hashKey, &rangeKey);
  if (rc != 0) return rc;
  BDBIndex* db = nullptr;
  rc = openItemDb(tableName, hashKey, &db);
  if (rc != 0) return rc;
  const QByteArray key = recordKey(hashKey, rangeKey);
  if (seenKeys->contains(key)) {
    LOG_ERROR << "Duplicate entries are present";
    return kResultConditionFailed;
  }
  seenKeys->insert(key);
  return deleteDb(db, key, nullptr, nullptr, txn);
}

int BDBRequest::writeBatch(const QByteArray& tableName, const QVariantList& writes, BDBTxn* txn) {
  QSet<QByteArray> seenKeys;
  for (const QVariant& element : writes) {
    const QVariantMap write = element.toMap();
    int rc = kResultOk;
    if (write.contains("PutRequest")) {
      rc = batchPut(tableName, write.value("PutRequest").toMap(), txn, &seenKeys);
    } else if (write.contains("DeleteRequest")) {
      rc = batchDelete(tableName, write.value("DeleteRequest").toMap(), txn, &seenKeys);
    }
    if (rc != kResultOk) return rc;
  }
  return kResultOk;
}

int BDBRequest::batchWriteItem() {
  const QVariantMap requestItems = requestMap.value("RequestItems").toMap();
  if (requestItems.isEmpty()) {
    LOG_ERROR << "empty request";
    return kResultNoTables;
  }
  QByteArray firstTable;
  if (readTableName(requestItems.firstKey(), &firstTable) != kResultOk) return kResultNotDone;
  QByteArray batchDirectory;
  checkSameEnv(&batchDirectory, firstTable);
  BDBEnv* env = nullptr;
  int rc = resolveEnv(firstTable, true, &env);
  if (rc != 0) return rc;
  BDBTableLock lock;
  rc = lockTableForRead(firstTable, &lock);
  if (rc != 0) return rc;

  QVariantMap unprocessed;
  DeadlockBackoff backoff;
  for (bool retry = true; retry;) {
    retry = false;
    backoff.pause();
    BDBTxn txn;  // aborted when destroyed unless committed
    rc = txn.begin(env, 0);
    if (rc != 0) break;

    bool commit = true;
    for (auto table = requestItems.constBegin(); table != requestItems.constEnd(); ++table) {
      QByteArray tableName;
      if (readTableName(table.key(), &tableName) != kResultOk) {
        rc = kResultNotDone;
      } else if (checkSameEnv(&batchDirectory, tableName) != 0) {
        unprocessed = tablesFrom(requestItems, table);
        break;
      } else {
        QVariantMap schema;
        rc = loadSchema(tableName, &schema, true);
        if (rc != 0) {
          LOG_ERROR << "batchWriteItem schema load failed: " << tableName;
        } else {
          rc = writeBatch(tableName, table.value().toList(), &txn);
        }
      }
      if (rc == DB_LOCK_DEADLOCK) {
        if (backoff.window() > kWarnAboveWindow) LOG_WARN << "WriteBatchItem Got deadlock retry " << backoff.window();
        backoff.grow();
        retry = true;
        commit = false;
        break;
      }
      if (rc != 0) {
        unprocessed = requestItems;
        commit = false;
        break;
      }
    }
    if (commit) rc = txn.commit(commitFlags);
  }

  lock.release();
  if (!unprocessed.isEmpty()) responseMap.insert("UnprocessedItems", unprocessed);
  return rc;
}
