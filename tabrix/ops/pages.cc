/*
 * Shared page helpers turn stored records into items, build resume keys and page limits, and run a
 * cursor walk inside one transaction.
 */
#include "tabrix/ops/pages.h"

#include <db_cxx.h>

#include "tabrix/bdbrequest.h"
#include "tabrix/json.h"
#include "tabrix/log.h"
#include "tabrix/store/bdbcursor.h"

namespace {
constexpr char kLogStem[] = "bdbrequest";
constexpr int64_t kDefaultPageLimit = 128;

QVariantMap stringValue(const QByteArray& bytes) { return QVariantMap{{"S", latin1Text(bytes)}}; }
}  // namespace

bool itemFromRecord(const QByteArray& value, const QString& hashKeyName, const QByteArray& hashKey,
                    const QString& rangeKeyName, const QByteArray& rangeKey, QVariantMap* item) {
  QVariant parsed;
  // A value that is not JSON leaves item untouched and returns false.
  if (!parseJson(value, &parsed)) return false;
  *item = parsed.toMap();
  item->insert(hashKeyName, stringValue(hashKey));
  item->insert(rangeKeyName, stringValue(rangeKey));
  return true;
}

QVariantMap lastEvaluatedKey(const QVariantMap& request, const QByteArray& hashKey, const QByteArray& rangeKey) {
  QVariantMap key = request.value("ExclusiveStartKey").toMap();
  key.insert("HashKeyElement", latin1Text(hashKey));
  key.insert("RangeKeyElement", latin1Text(rangeKey));
  return key;
}

int64_t pageLimit(const QVariantMap& request) {
  if (!request.contains("Limit")) return kDefaultPageLimit;
  // A present Limit is returned as converted, so 0 and negatives reach the caller unchanged and
  // text that does not convert comes back as 0.
  return request.value("Limit").toLongLong();
}

int BDBRequest::walkInTransaction(BDBIndex* db, const std::function<int(BDBCursor*)>& walk) {
  return inTransaction(
      [&](BDBTxn* txn) {
        BDBCursor cursor;
        int rc = cursor.open(db, txn, 0);
        if (rc != 0) {
          // Deadlocks are left unlogged for the caller's retry.
          if (rc != DB_LOCK_DEADLOCK) LOG_ERROR << " rc " << rc << " " << "cursor open failed";
          return rc;
        }
        rc = walk(&cursor);
        // The cursor is closed before the transaction finishes, whatever the walk returned.
        cursor.close();
        return rc;
      },
      CommitFailure::kLogged);
}
