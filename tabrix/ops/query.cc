// Query: the items of one hash key in range-key order, a page at a time. The hash key's
// records lie together in one bucket file, ordered by their range-key bytes, so a page is one
// cursor walk confined to the hash key's record-key prefix.
#include <db_cxx.h>

#include <QVariantList>

#include "tabrix/backoff.h"
#include "tabrix/bdbrequest.h"
#include "tabrix/log.h"
#include "tabrix/ops/pages.h"
#include "tabrix/resultcodes.h"
#include "tabrix/store/bdbcursor.h"
#include "tabrix/store/bdbindex.h"
#include "tabrix/store/tablelayout.h"

namespace {

constexpr char kLogStem[] = "bdbrequest";

// The first key above every record key that begins with prefix. A prefix starts with its
// four length digits, so dropping trailing 0xFF bytes never empties it.
QByteArray keyAfterPrefix(QByteArray prefix) {
  while (prefix.endsWith('\xff')) prefix.chop(1);
  prefix[prefix.size() - 1] = static_cast<char>(static_cast<uint8_t>(prefix.back()) + 1);
  return prefix;
}

// One page of a Query: what the walk needs, fixed for all its attempts.
struct QueryWalk {
  BDBRequest* request;
  BDBIndex* db;
  QByteArray hashKey;
  bool resume = false;  // the request has "ExclusiveStartKey"
  QByteArray resumeRangeKey;
  int64_t limit = 0;
  bool forward = true;
  QVariantMap condition;
  QByteArray first;
  QByteArray second;
  QString hashKeyName;
  QString rangeKeyName;

  // What one attempt found.
  QVariantList items;
  int64_t matches = 0;
  bool hasLastKey = false;  // the page ended at its limit
  QByteArray lastRangeKey;

  // The key the walk is positioned at: the resume point, else the condition's value, else
  // the first record of the hash key (forward) or the key after its last one (backward).
  QByteArray startKey(const QByteArray& prefix) const {
    if (resume) return prefix + resumeRangeKey;
    if (condition.contains("ComparisonOperator")) return prefix + first;
    return forward ? prefix : keyAfterPrefix(prefix);
  }

  // One attempt in a transaction of its own: 0, 2 or a Berkeley DB code.
  int run() {
    items.clear();
    matches = 0;
    hasLastKey = false;
    lastRangeKey.clear();
    return request->walkInTransaction(db, [this](BDBCursor* cursor) { return walk(cursor); });
  }

  int walk(BDBCursor* cursor) {
    const QByteArray prefix = recordKey(hashKey, QByteArray());
    const QByteArray start = startKey(prefix);
    const uint32_t step = (forward ? DB_NEXT : DB_PREV) | DB_READ_COMMITTED;
    QByteArray key = start;
    QByteArray value;
    int rc = cursor->getBytes(&key, &value, DB_SET_RANGE | DB_READ_COMMITTED);

    // The first record is at or above the start key. Backward, a resume point is left out
    // even when it was deleted meanwhile (the record above it was returned already), and a
    // record of another hash key is stepped back from.
    if (!forward) {
      if (rc == DB_NOTFOUND) {
        key.clear();
        rc = cursor->getBytes(&key, &value, DB_LAST | DB_READ_COMMITTED);
      } else if (rc == 0 && (resume || !key.startsWith(prefix))) {
        rc = cursor->getBytes(&key, &value, step);
      }
    } else if (rc == 0 && resume && key == start) {
      rc = cursor->getBytes(&key, &value, step);
    }

    // A page may end once it examined "Limit" records; at 0 and below, at its first match.
    // No arithmetic touches the client's number.
    const uint64_t pageSize = limit > 0 ? static_cast<uint64_t>(limit) : 1;
    uint64_t examined = 0;
    bool done = false;
    for (;;) {
      if (rc == DB_NOTFOUND) {
        done = true;
        rc = 0;
        break;
      }
      if (rc != 0) {
        if (rc != DB_LOCK_DEADLOCK) LOG_ERROR << " rc " << rc << " " << "queryDb cursor get failed for " << start;
        break;
      }
      if (!key.startsWith(prefix)) {
        done = true;
        break;
      }
      QByteArray recordHash, rangeKey;
      if (!splitRecordKey(key, &recordHash, &rangeKey)) {
        LOG_ERROR << "queryDb Key format corruption";
        rc = kResultNotDone;
        break;
      }
      bool match = true;
      bool stop = false;
      request->compareValue(rangeKey, condition, first, second, &match, &stop);
      if (stop) done = true;
      if (match) {
        ++matches;
        QVariantMap item;
        if (!itemFromRecord(value, hashKeyName, hashKey, rangeKeyName, rangeKey, &item)) {
          LOG_ERROR << "queryDb Failed to parse";
          rc = kResultNotDone;
          break;
        }
        items.append(item);
      }
      if (done) break;
      lastRangeKey = rangeKey;
      ++examined;
      // A page holds at least one match when there is one, whatever its limit.
      if (examined >= pageSize && matches > 0) {
        hasLastKey = true;
        break;
      }
      key.clear();
      value.clear();
      rc = cursor->getBytes(&key, &value, step);
    }
    return rc;
  }
};

}  // namespace

int BDBRequest::queryTable() {
  QByteArray tableName;
  if (readTableName(requestMap.value("TableName"), &tableName) != kResultOk) return kResultNotDone;
  const QVariantList attributesToGet = requestMap.value("AttributesToGet").toList();

  BDBTableLock lock;
  int rc = openTableForRead(tableName, &lock);
  if (rc != 0) return rc;

  QueryWalk walk;
  walk.request = this;
  if (requestMap.contains("ExclusiveStartKey")) {
    walk.resume = true;
    rc = readRequestKey(requestMap.value("ExclusiveStartKey").toMap(), &walk.hashKey, &walk.resumeRangeKey);
    if (rc != kResultOk) return rc;
  } else if (!requestMap.contains("HashKeyValue")) {
    responseMap.insert("Attributes", QVariantMap());
    return kResultOk;
  } else {
    const QVariantMap hashKeyValue = requestMap.value("HashKeyValue").toMap();
    if (!hashKeyValue.contains("S")) {
      LOG_ERROR << "wrong hash-key";
      return kResultNotDone;
    }
    if (keyBytes(hashKeyValue.value("S"), true, &walk.hashKey) != kResultOk) return kResultNotDone;
  }

  walk.limit = pageLimit(requestMap);
  walk.forward = requestMap.value("ScanIndexForward", true).toBool();
  walk.condition = requestMap.value("RangeKeyCondition").toMap();
  const bool countOnly = requestMap.value("Count", false).toBool();

  auto failPage = [&](int result) {
    responseMap.insert("Count", 0);
    if (!countOnly) responseMap.insert("Items", QVariantList());
    return result;
  };

  QVariantMap schema;
  if (loadSchema(tableName, &schema, false) != kResultOk) return failPage(kResultNotDone);
  rc = parseKeyElements(schema, &walk.hashKeyName, &walk.rangeKeyName);
  if (rc != kResultOk) return rc;

  // An empty hash key is an ordinary one: its records lie in its own bucket.
  rc = resolveDb(itemFileName(tableName, hashBucket(walk.hashKey)), kDataDatabase, &walk.db);
  if (rc != 0) return rc;

  if (walk.condition.contains("ComparisonOperator") &&
      parseCondition(walk.condition, &walk.first, &walk.second, &walk.forward) != kResultOk) {
    return failPage(kResultNotDone);
  }

  rc = retryOnDeadlock([&] { return walk.run(); },
                       [&](int32_t window) {
                         LOG_WARN << "queryTable Got deadlock: retry " << window << " hkey " << walk.hashKey
                                  << " rkey " << walk.resumeRangeKey;
                       });
  if (rc != 0) return failPage(rc);

  if (walk.hasLastKey) {
    responseMap.insert("LastEvaluatedKey", lastEvaluatedKey(requestMap, walk.hashKey, walk.lastRangeKey));
  }
  responseMap.insert("Count", static_cast<qlonglong>(walk.matches));
  if (countOnly) return kResultOk;
  if (!attributesToGet.isEmpty() && !walk.items.isEmpty()) {
    rc = projectItems(attributesToGet, &walk.items, walk.hashKeyName, walk.rangeKeyName);
  }
  responseMap.insert("Items", walk.items);
  return rc;
}
