/*
 * Carries out each benchmark operation as Berkeley DB transactions on a BucketTable. Public
 * methods pick the bucket from the hash key, build the record key, and run the work through
 * withRetry around inTxn, so a deadlock aborts the whole transaction and a new one begins after a
 * random wait. read, step and walk fill the instance's two reused buffers, growing the value
 * buffer once to 512 KiB, so one instance serves one thread at a time. updateAdd rewrites the
 * stored text through addToCounter.
 */
#include "bench/tabrix/ceiling_ops.h"

#include <time.h>

#include <cstring>

#include "bench/tabrix/report.h"

namespace bench {

namespace {

// Both buffers start at 4096 bytes; only the value buffer grows, to kLargeBuffer, and a larger
// value still fails with DB_BUFFER_SMALL.
constexpr size_t kSmallBuffer = 4096;
constexpr size_t kLargeBuffer = 524288;
// With the 0x7fff mask, no wait exceeds 32767 ms even at this window.
constexpr uint32_t kMaxWindow = 65536;
constexpr char kCounterHead[] = "{\"n\":{\"N\":\"";

// The server's record key of an item.
QByteArray itemKey(const std::string& hashKey, const std::string& rangeKey) {
  return recordKey(QByteArray::fromStdString(hashKey), QByteArray::fromStdString(rangeKey));
}

// The server's bucket file of a hash key.
uint32_t bucketOf(const std::string& hashKey) { return hashBucket(QByteArray::fromStdString(hashKey)); }

void sleepMs(uint64_t ms) {
  // For example, 1500 ms becomes 1 s and 500000000 ns.
  timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  nanosleep(&pause, nullptr);
}

// With DB_DBT_USERMEM Berkeley DB copies into this buffer and returns DB_BUFFER_SMALL when ulen is
// too short.
void setUserMem(Dbt* dbt, std::vector<char>* buffer) {
  dbt->set_data(buffer->data());
  dbt->set_ulen(static_cast<u_int32_t>(buffer->size()));
  dbt->set_flags(DB_DBT_USERMEM);
}

}  // namespace

std::string addToCounter(const char* value, size_t size) {
  const size_t head = strlen(kCounterHead);
  // Example: with digits 41 between the head and the next quote, the result holds 42 there and the
  // rest is copied unchanged; non-digits parse as 0.
  if (size >= head && memcmp(value, kCounterHead, head) == 0) {
    size_t end = head;
    while (end < size && value[end] != '"') ++end;
    const long long counter = strtoll(std::string(value + head, end - head).c_str(), nullptr, 10);
    return std::string(value, head) + std::to_string(counter + 1) + std::string(value + end, size - end);
  }
  // No counter yet: it becomes the first member (the bench's items have "n" and "p" only).
  std::string result = std::string(kCounterHead) + "1\"}";
  // A value of at most 2 bytes, empty or {}, becomes just the counter; otherwise the counter goes
  // in front of the members, so {"p":x} becomes {"n":{"N":"1"},"p":x}.
  if (size <= 2) return result + "}";
  return result + "," + std::string(value + 1, size - 1);
}

CeilingOps::CeilingOps(DbEnv* env, BucketTable* table, u_int32_t commitFlags, uint64_t seed)
    : env_(env), table_(table), commitFlags_(commitFlags), rng_(seed), keyBuffer_(kSmallBuffer), dataBuffer_(kSmallBuffer) {}

// The server's back-off: before attempt n wait up to 2^(n-1) - 1 ms (capped), retry only
// on deadlock.
template <typename Attempt>
int CeilingOps::withRetry(Attempt attempt) {
  uint32_t window = 1;
  for (;;) {
    // Example: the first attempt never waits since window is 1; the third has window 4 and waits 0
    // to 3 ms.
    const uint64_t wait = rng_.next() & 0x7fff & (window - 1);
    if (wait > 0) sleepMs(wait);
    int rc = attempt();
    if (window < kMaxWindow) window *= 2;
    // Any result but DB_LOCK_DEADLOCK ends the loop, success or not; retries have no limit.
    if (rc != DB_LOCK_DEADLOCK) return rc;
    ++retries_;
  }
}

// One transaction: begun, work run in it, committed when work returned 0, else aborted.
template <typename Work>
int CeilingOps::inTxn(Work work) {
  DbTxn* txn = nullptr;
  int rc = env_->txn_begin(nullptr, &txn, 0);
  if (rc != 0) return rc;
  rc = work(txn);
  if (rc != 0) {
    // Aborting on any error, deadlock included, releases the locks before withRetry waits again.
    txn->abort();
    return rc;
  }
  // The commit's own result is returned; commitFlags_ selects sync or nosync.
  return txn->commit(commitFlags_);
}

// A record read into the reused buffers, grown once when the value does not fit.
int CeilingOps::read(Db* db, DbTxn* txn, const QByteArray& key, u_int32_t flags, Dbt* data) {
  Dbt dbKey(const_cast<char*>(key.data()), static_cast<u_int32_t>(key.size()));
  setUserMem(data, &dataBuffer_);
  int rc = db->get(txn, &dbKey, data, flags);
  // Growth happens at most once per instance, since dataBuffer_ never shrinks.
  if (rc == DB_BUFFER_SMALL && dataBuffer_.size() < kLargeBuffer) {
    dataBuffer_.resize(kLargeBuffer);
    setUserMem(data, &dataBuffer_);
    rc = db->get(txn, &dbKey, data, flags);
  }
  return rc;
}

// A read-committed cursor step into the reused buffers, the value buffer grown once when a
// value does not fit (a failed step leaves the cursor where it was).
int CeilingOps::step(Dbc* cursor, Dbt* key, Dbt* data, u_int32_t flags) {
  // DB_READ_COMMITTED releases read locks once the cursor moves on, so a long walk does not hold
  // every page it passed.
  int rc = cursor->get(key, data, flags | DB_READ_COMMITTED);
  if (rc == DB_BUFFER_SMALL && dataBuffer_.size() < kLargeBuffer) {
    dataBuffer_.resize(kLargeBuffer);
    setUserMem(data, &dataBuffer_);
    rc = cursor->get(key, data, flags | DB_READ_COMMITTED);
  }
  return rc;
}

// A cursor walk in txn from the first record at or after start (null: the first record),
// handing each key to visit until it answers false or the records end; 0 at either end.
template <typename Visit>
int CeilingOps::walk(Db* db, DbTxn* txn, const QByteArray* start, Visit visit) {
  Dbc* cursor = nullptr;
  int rc = db->cursor(txn, &cursor, 0);
  if (rc != 0) return rc;
  Dbt key, data;
  setUserMem(&key, &keyBuffer_);
  setUserMem(&data, &dataBuffer_);
  u_int32_t flags = DB_FIRST;
  if (start != nullptr) {
    // DB_SET_RANGE reads the search key from key and overwrites it with the found key, so start is
    // copied into keyBuffer_ and must fit there.
    memcpy(keyBuffer_.data(), start->constData(), static_cast<size_t>(start->size()));
    key.set_size(static_cast<u_int32_t>(start->size()));
    flags = DB_SET_RANGE;
  }
  // The first step is DB_FIRST or DB_SET_RANGE, each later one DB_NEXT.
  for (;; flags = DB_NEXT) {
    rc = step(cursor, &key, &data, flags);
    if (rc != 0 || !visit(key)) break;
  }
  cursor->close();
  // Running off the last record gives DB_NOTFOUND, reported as success.
  return rc == DB_NOTFOUND ? 0 : rc;
}

int CeilingOps::write(Db* db, DbTxn* txn, const QByteArray& key, const std::string& value) {
  Dbt dbKey(const_cast<char*>(key.data()), static_cast<u_int32_t>(key.size()));
  Dbt dbData(const_cast<char*>(value.data()), static_cast<u_int32_t>(value.size()));
  return db->put(txn, &dbKey, &dbData, 0);
}

int CeilingOps::put(const std::string& hashKey, const std::string& rangeKey, const std::string& value) {
  Db* db = table_->bucket(bucketOf(hashKey));
  const QByteArray key = itemKey(hashKey, rangeKey);
  return withRetry([&] { return inTxn([&](DbTxn* txn) { return write(db, txn, key, value); }); });
}

int CeilingOps::get(const std::string& hashKey, const std::string& rangeKey) {
  Db* db = table_->bucket(bucketOf(hashKey));
  const QByteArray key = itemKey(hashKey, rangeKey);
  int rc = withRetry([&] {
    return inTxn([&](DbTxn* txn) {
      Dbt data;
      return read(db, txn, key, 0, &data);
    });
  });
  // A missing item is not counted as a failure.
  return rc == DB_NOTFOUND ? 0 : rc;
}

int CeilingOps::query(const std::string& hashKey, uint64_t limit, uint64_t* items) {
  Db* db = table_->bucket(bucketOf(hashKey));
  // The walk starts at the first key at or after this prefix and ends at the first key that does
  // not begin with it.
  const QByteArray prefix = itemKey(hashKey, std::string());
  return withRetry([&] {
    *items = 0;
    return inTxn([&](DbTxn* txn) {
      uint64_t remaining = limit;
      return walk(db, txn, &prefix, [&](const Dbt& key) {
        if (key.get_size() < static_cast<u_int32_t>(prefix.size()) ||
            memcmp(key.get_data(), prefix.constData(), static_cast<size_t>(prefix.size())) != 0) {
          return false;
        }
        ++*items;
        // Example: limit 3 counts three keys, then stops; limit 0 or 1 counts one.
        if (remaining <= 1) return false;
        --remaining;
        return true;
      });
    });
  });
}

int CeilingOps::updateAdd(const std::string& hashKey, const std::string& rangeKey) {
  Db* db = table_->bucket(bucketOf(hashKey));
  const QByteArray key = itemKey(hashKey, rangeKey);
  return withRetry([&] {
    return inTxn([&](DbTxn* txn) {
      Dbt data;
      // DB_RMW takes the write lock at the read, so two updaters of one key queue instead of both
      // holding read locks.
      int rc = read(db, txn, key, DB_RMW, &data);
      if (rc != 0 && rc != DB_NOTFOUND) return rc;
      // A missing item is written holding only the counter, value 1; value_ keeps the text alive
      // through write.
      value_ = rc == 0 ? addToCounter(static_cast<const char*>(data.get_data()), data.get_size()) : addToCounter("", 0);
      return write(db, txn, key, value_);
    });
  });
}

int CeilingOps::readBucket(Db* db, uint64_t* items) {
  return inTxn([&](DbTxn* txn) {
    return walk(db, txn, nullptr, [&](const Dbt&) {
      ++*items;
      return true;
    });
  });
}

int CeilingOps::scan(uint64_t* items) {
  *items = 0;
  // Each bucket is its own transaction with its own retries; on a failure *items keeps the buckets
  // already counted.
  for (uint32_t b = 0; b < kBucketCount; ++b) {
    uint64_t bucketItems = 0;
    int rc = withRetry([&] {
      bucketItems = 0;
      return readBucket(table_->bucket(b), &bucketItems);
    });
    if (rc != 0) return rc;
    *items += bucketItems;
  }
  return 0;
}

int CeilingOps::writeSchema(const std::string& tableName) {
  // Fixed text apart from the table name, which jsonQuote escapes.
  const std::string value = std::string("{\"CreationDateTime\":123456,\"KeySchema\":{\"HashKeyElement\":") +
                            "{\"AttributeName\":\"" + kHashAttr + "\",\"AttributeType\":\"S\"},\"RangeKeyElement\":" +
                            "{\"AttributeName\":\"" + kRangeAttr + "\",\"AttributeType\":\"S\"}}," +
                            "\"ProvisionedThroughput\":{\"ReadCapacityUnits\":10,\"WriteCapacityUnits\":10}," +
                            "\"TableName\":" + jsonQuote(tableName) + ",\"TableStatus\":\"ACTIVE\"}";
  Db* db = table_->meta();
  const QByteArray key = schemaRecordKey();
  return withRetry([&] { return inTxn([&](DbTxn* txn) { return write(db, txn, key, value); }); });
}

int CeilingOps::readSchema() {
  Db* db = table_->meta();
  // Unlike get, a missing schema record returns DB_NOTFOUND, so without a loaded schema every
  // schema read fails.
  const QByteArray key = schemaRecordKey();
  return withRetry([&] {
    return inTxn([&](DbTxn* txn) {
      Dbt data;
      return read(db, txn, key, 0, &data);
    });
  });
}

}  // namespace bench
