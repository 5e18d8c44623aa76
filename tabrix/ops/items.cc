// PutItem, GetItem and DeleteItem, and the attribute projection of GetItem, Query and Scan.
#include "tabrix/bdbrequest.h"

#include <db_cxx.h>

#include <QSet>

#include "tabrix/backoff.h"
#include "tabrix/json.h"
#include "tabrix/log.h"
#include "tabrix/resultcodes.h"
#include "tabrix/store/bdbindex.h"
#include "tabrix/store/bdbobjtable.h"
#include "tabrix/store/tablelayout.h"

namespace {

constexpr char kLogStem[] = "bdbrequest";

// The attribute names a projection list keeps; elements that are not text count by the
// text they convert to.
QSet<QString> keptNames(const QVariantList& names) {
  QSet<QString> kept;
  for (const QVariant& name : names) kept.insert(name.toString());
  return kept;
}

void removeAllBut(const QSet<QString>& kept, QVariantMap* item) {
  // erase returns the next entry, so the iterator advances only past kept names.
  for (auto it = item->begin(); it != item->end();) {
    if (kept.contains(it.key())) {
      ++it;
    } else {
      it = item->erase(it);
    }
  }
}

}  // namespace

int BDBRequest::openItemDb(const QByteArray& tableName, const QByteArray& hashKey, BDBIndex** db) {
  // The hash key alone picks the bucket file, so every range key of one hash key shares one
  // database.
  const uint32_t bucket = hashBucket(hashKey);
  // The memo is used only while it is confirmed against the registry's environment removals and
  // names the connection's current environment.
  const bool memoized =
      tableMemo.confirmed(tableName, registry->envRemovals()) && connTable->botEnv() == tableMemo.env();
  if (memoized && tableMemo.itemDb(bucket) != nullptr) {
    *db = tableMemo.itemDb(bucket);
    return kResultOk;
  }
  int rc = resolveDb(itemFileName(tableName, bucket), kDataDatabase, db);
  // A miss fills the memo slot only under the same condition; otherwise each call resolves the
  // file again.
  if (rc == kResultOk && memoized) tableMemo.itemDb(bucket) = *db;
  return rc;
}

int BDBRequest::openKeyedItem(KeyedItem* item) {
  // Steps run in order and the first failure ends them, leaving later fields of item unset.
  if (readTableName(requestMap.value("TableName"), &item->tableName) != kResultOk) return kResultNotDone;
  int rc = openTableForRead(item->tableName, &item->lock);
  if (rc != 0) return rc;
  rc = readRequestKey(requestMap.value("Key").toMap(), &item->hashKey, &item->rangeKey);
  if (rc != 0) return rc;
  item->recordKey = recordKey(item->hashKey, item->rangeKey);
  return openItemDb(item->tableName, item->hashKey, &item->db);
}

void BDBRequest::warnItemDeadlock(const char* operation, int32_t window, const QByteArray& hashKey,
                                  const QByteArray& rangeKey) {
  LOG_WARN << operation << " Got deadlock : retry " << window << " hkey " << hashKey << " rkey " << rangeKey;
}

int BDBRequest::putItem() {
  QByteArray tableName;
  if (readTableName(requestMap.value("TableName"), &tableName) != kResultOk) return kResultNotDone;
  // Only the exact value ALL_OLD asks for the old item; any other value is ignored.
  const bool returnOld =
      requestMap.contains("ReturnValues") && latin1Bytes(requestMap.value("ReturnValues")) == "ALL_OLD";

  BDBTableLock lock;
  int rc = openTableForRead(tableName, &lock);
  if (rc != 0) return rc;

  QVariantMap schema;
  rc = loadSchema(tableName, &schema, true);
  // A table whose schema fails to load is refused before its item is parsed.
  if (rc != 0) return rc;
  QVariantMap item = requestMap.value("Item").toMap();
  QByteArray hashKey, rangeKey;
  rc = parseItemKey(&item, &hashKey, &rangeKey);
  if (rc != 0) return rc;
  QVariantMap expected;
  const bool hasExpected = requestMap.contains("Expected");
  // An absent Expected passes a null pointer and no condition; a present but empty one passes an
  // empty map.
  if (hasExpected) expected = requestMap.value("Expected").toMap();

  BDBIndex* db = nullptr;
  rc = openItemDb(tableName, hashKey, &db);
  if (rc != 0) return rc;
  const QByteArray key = recordKey(hashKey, rangeKey);
  rc = retryOnDeadlock([&] { return putDbTxn(db, key, &item, hasExpected ? &expected : nullptr, returnOld); },
                       [&](int32_t window) { warnItemDeadlock("putItem", window, hashKey, rangeKey); });
  // The response carries item as putDbTxn leaves it, only on success.
  if (rc == 0) responseMap.insert("Attributes", item);
  return rc;
}

int BDBRequest::getItem() {
  KeyedItem target;
  int rc = openKeyedItem(&target);
  if (rc != 0) return rc;

  QVariantMap item;
  rc = retryOnDeadlock([&] { return getDb(target.db, target.recordKey, &item); },
                       [&](int32_t window) { warnItemDeadlock("getItem", window, target.hashKey, target.rangeKey); });
  // A missing record is a success with no Item member in the response.
  if (rc == DB_NOTFOUND) return kResultOk;
  if (rc != 0) return rc;
  // Only the listed names remain; unlike projectItems, the key attributes are not kept by default.
  if (requestMap.contains("AttributesToGet")) projectItem(requestMap.value("AttributesToGet").toList(), &item);
  responseMap.insert("Item", item);
  return kResultOk;
}

int BDBRequest::deleteItem() {
  KeyedItem target;
  int rc = openKeyedItem(&target);
  if (rc != 0) return rc;

  QVariantMap expected;
  const bool hasExpected = requestMap.contains("Expected");
  if (hasExpected) expected = requestMap.value("Expected").toMap();
  const bool returnOld =
      requestMap.contains("ReturnValues") && latin1Bytes(requestMap.value("ReturnValues")) == "ALL_OLD";
  QVariantMap oldItem;

  rc = retryOnDeadlock(
      [&] {
        // Cleared per attempt so the reply holds only what the last attempt read.
        oldItem.clear();
        return deleteDbTxn(target.db, target.recordKey, hasExpected ? &expected : nullptr,
                           returnOld ? &oldItem : nullptr);
      },
      [&](int32_t window) { warnItemDeadlock("deleteItem", window, target.hashKey, target.rangeKey); });
  // A failure always answers empty Attributes; a success adds them only when ALL_OLD was asked.
  if (rc != 0) {
    responseMap.insert("Attributes", QVariantMap());
  } else if (returnOld) {
    responseMap.insert("Attributes", oldItem);
  }
  return rc;
}

int BDBRequest::projectItem(const QVariantList& names, QVariantMap* item) const {
  // Always succeeds; an empty list removes every attribute.
  removeAllBut(keptNames(names), item);
  return kResultOk;
}

int BDBRequest::projectItems(const QVariantList& names, QVariantList* items, const QString& hashKeyName,
                             const QString& rangeKeyName) const {
  QSet<QString> kept = keptNames(names);
  // Key attribute names are always kept, so each item still identifies its record; an empty list
  // keeps only them.
  kept.insert(hashKeyName);
  kept.insert(rangeKeyName);
  for (QVariant& element : *items) {
    QVariantMap item = element.toMap();
    removeAllBut(kept, &item);
    // toMap returned a copy, so the trimmed map is written back into the list.
    element = item;
  }
  return kResultOk;
}
