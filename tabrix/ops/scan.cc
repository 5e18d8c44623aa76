// Scan: the items of a whole table, a page at a time, bucket file after bucket file in
// ascending order and each in record-key order, optionally filtered by conditions on the two
// key attributes.
#include <db_cxx.h>

#include <QVariantList>
#include <utility>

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

// One filter entry of "ScanFilter", with the values its condition holds.
struct KeyFilter {
  bool present = false;
  QVariantMap condition;
  QByteArray first;
  QByteArray second;
};

// What a page, or one bucket attempt of it, has gathered.
struct ScanPage {
  bool limited = true;      // false for a "Limit" of 0 or below: no limit
  uint64_t remaining = 0;   // records still to examine, when limited
  QVariantList items;
  uint64_t matches = 0;
  uint64_t examined = 0;
  bool full = false;        // the limit ran out before the end of the table
  QByteArray lastHashKey;   // the last examined record, when full
  QByteArray lastRangeKey;
};

// The walk over the bucket files of one page.
struct ScanWalk {
  BDBRequest* request;
  KeyFilter hashFilter;
  KeyFilter rangeFilter;
  QString hashKeyName;
  QString rangeKeyName;

  bool matches(const QByteArray& hashKey, const QByteArray& rangeKey) const {
    bool match = true;
    bool stop = false;  // a Scan walks on whatever the conditions say of later keys
    if (hashFilter.present) {
      request->compareValue(hashKey, hashFilter.condition, hashFilter.first, hashFilter.second, &match, &stop);
    }
    if (match && rangeFilter.present) {
      request->compareValue(rangeKey, rangeFilter.condition, rangeFilter.first, rangeFilter.second, &match, &stop);
    }
    return match;
  }

  // One attempt on one bucket file, from startKey (a resume point, skipped when it is still
  // there) or from its first record: 0, 2 or a Berkeley DB code; *page is updated.
  int bucket(BDBIndex* db, bool resume, const QByteArray& startKey, ScanPage* page) const {
    return request->walkInTransaction(db, [&](BDBCursor* cursor) { return walk(cursor, resume, startKey, page); });
  }

  int walk(BDBCursor* cursor, bool resume, const QByteArray& startKey, ScanPage* page) const {
    QByteArray key = resume ? startKey : QByteArray();
    QByteArray value;
    int rc = cursor->getBytes(&key, &value, (resume ? DB_SET_RANGE : DB_FIRST) | DB_READ_COMMITTED);
    if (rc == 0 && resume && key == startKey) rc = next(cursor, &key, &value);
    for (;;) {
      if (rc == DB_NOTFOUND) return 0;
      if (rc != 0) {
        if (rc != DB_LOCK_DEADLOCK) {
          LOG_ERROR << " rc " << rc << " " << "scanDb cursor get failed for " << startKey;
        }
        return rc;
      }
      QByteArray hashKey, rangeKey;
      if (!splitRecordKey(key, &hashKey, &rangeKey)) {
        LOG_ERROR << "scanDb Key format corruption";
        return kResultNotDone;
      }
      ++page->examined;
      if (matches(hashKey, rangeKey)) {
        QVariantMap item;
        if (!itemFromRecord(value, hashKeyName, hashKey, rangeKeyName, rangeKey, &item)) {
          LOG_ERROR << "scanDb Failed to parse";
          return kResultNotDone;
        }
        page->items.append(item);
        ++page->matches;
      }
      if (page->limited && --page->remaining == 0) {
        // Full here, unless this was the bucket's last record: then the next page finds
        // the end of this bucket and goes on with the next one.
        page->full = true;
        page->lastHashKey = hashKey;
        page->lastRangeKey = rangeKey;
        return 0;
      }
      rc = next(cursor, &key, &value);
    }
  }

  static int next(BDBCursor* cursor, QByteArray* key, QByteArray* value) {
    key->clear();
    value->clear();
    return cursor->getBytes(key, value, DB_NEXT | DB_READ_COMMITTED);
  }
};

}  // namespace

int BDBRequest::scanTable() {
  QByteArray tableName;
  if (readTableName(requestMap.value("TableName"), &tableName) != kResultOk) return kResultNotDone;
  BDBTableLock lock;
  int rc = openTableForRead(tableName, &lock);
  if (rc != 0) return rc;

  const bool countOnly = requestMap.value("Count", false).toBool();
  const int64_t limit = pageLimit(requestMap);
  const QVariantList attributesToGet = requestMap.value("AttributesToGet").toList();

  // The presence of a resume point counts, not its text: an empty hash key is a key too.
  const bool resume = requestMap.contains("ExclusiveStartKey");
  QByteArray resumeHashKey, resumeRangeKey;
  if (resume) {
    rc = readRequestKey(requestMap.value("ExclusiveStartKey").toMap(), &resumeHashKey, &resumeRangeKey);
    if (rc != kResultOk) return rc;
  }

  auto failPage = [&](int result) {
    responseMap.insert("Count", 0);
    responseMap.insert("ScannedCount", 0);
    if (!countOnly) responseMap.insert("Items", QVariantList());
    return result;
  };

  QVariantMap schema;
  if (loadSchema(tableName, &schema, false) != kResultOk) return failPage(kResultNotDone);
  ScanWalk walk;
  walk.request = this;
  rc = parseKeyElements(schema, &walk.hashKeyName, &walk.rangeKeyName);
  if (rc != kResultOk) return rc;

  // Only the entries named after the two key attributes filter anything.
  const QVariantMap filter = requestMap.value("ScanFilter").toMap();
  for (auto [name, keyFilter] : {std::pair{walk.hashKeyName, &walk.hashFilter},
                                 std::pair{walk.rangeKeyName, &walk.rangeFilter}}) {
    if (!filter.contains(name)) continue;
    keyFilter->present = true;
    keyFilter->condition = filter.value(name).toMap();
    bool unusedForward = true;
    if (keyFilter->condition.contains("ComparisonOperator") &&
        parseCondition(keyFilter->condition, &keyFilter->first, &keyFilter->second, &unusedForward) != kResultOk) {
      return failPage(kResultNotDone);
    }
  }

  ScanPage page;
  page.limited = limit > 0;
  page.remaining = page.limited ? static_cast<uint64_t>(limit) : 0;
  bool resumeInBucket = resume;
  const QByteArray startKey = recordKey(resumeHashKey, resumeRangeKey);
  for (uint32_t bucket = resume ? hashBucket(resumeHashKey) : 0; bucket < kBucketCount; ++bucket) {
    BDBIndex* db = nullptr;
    rc = resolveDb(itemFileName(tableName, bucket), kDataDatabase, &db);
    if (rc != 0) return rc;

    ScanPage attempt;
    rc = retryOnDeadlock(
        [&] {
          attempt = ScanPage();
          attempt.limited = page.limited;
          attempt.remaining = page.remaining;
          return walk.bucket(db, resumeInBucket, startKey, &attempt);
        },
        [&](int32_t window) {
          LOG_WARN << "scanTable Got deadlock: retry " << window << " hkey "
                   << (resumeInBucket ? resumeHashKey : QByteArray()) << " rkey "
                   << (resumeInBucket ? resumeRangeKey : QByteArray());
        });
    if (rc != 0) return failPage(rc);
    page.items.append(std::move(attempt.items));
    page.matches += attempt.matches;
    page.examined += attempt.examined;
    page.remaining = attempt.remaining;
    if (attempt.full) {
      page.full = true;
      page.lastHashKey = attempt.lastHashKey;
      page.lastRangeKey = attempt.lastRangeKey;
      break;
    }
    resumeInBucket = false;
  }

  if (page.full) responseMap.insert("LastEvaluatedKey", lastEvaluatedKey(requestMap, page.lastHashKey, page.lastRangeKey));
  responseMap.insert("Count", static_cast<qlonglong>(page.matches));
  responseMap.insert("ScannedCount", static_cast<qlonglong>(page.examined));
  if (countOnly) return kResultOk;
  if (!attributesToGet.isEmpty() && !page.items.isEmpty()) {
    rc = projectItems(attributesToGet, &page.items, walk.hashKeyName, walk.rangeKeyName);
  }
  responseMap.insert("Items", page.items);
  return rc;
}
