// CeilingOps: the storage work of each table operation done directly on Berkeley DB, one
// transaction per operation (one per bucket for Scan) with the server's deadlock back-off,
// and nothing else: no sockets, no request parsing, no JSON documents, reused buffers.
// One instance per thread.
#pragma once

#include <db_cxx.h>

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/tabrix/ceiling_env.h"
#include "bench/tabrix/workload.h"

namespace bench {

class CeilingOps {
 public:
  CeilingOps(DbEnv* env, BucketTable* table, u_int32_t commitFlags, uint64_t seed);

  // Each returns 0 or Berkeley DB's code; *items counts the records a Query or Scan read.
  int put(const std::string& hashKey, const std::string& rangeKey, const std::string& value);
  int get(const std::string& hashKey, const std::string& rangeKey);
  int query(const std::string& hashKey, uint64_t limit, uint64_t* items);
  int updateAdd(const std::string& hashKey, const std::string& rangeKey);
  int scan(uint64_t* items);
  // The schema record as CreateTable writes it, and the read of it that PutItem, Query
  // and Scan make first.
  int writeSchema(const std::string& tableName);
  int readSchema();

  uint64_t deadlockRetries() const { return retries_; }

 private:
  template <typename Attempt>
  int withRetry(Attempt attempt);
  template <typename Work>
  int inTxn(Work work);
  int read(Db* db, DbTxn* txn, const QByteArray& key, u_int32_t flags, Dbt* data);
  int step(Dbc* cursor, Dbt* key, Dbt* data, u_int32_t flags);
  template <typename Visit>
  int walk(Db* db, DbTxn* txn, const QByteArray* start, Visit visit);
  int write(Db* db, DbTxn* txn, const QByteArray& key, const std::string& value);
  int readBucket(Db* db, uint64_t* items);

  DbEnv* env_;
  BucketTable* table_;
  u_int32_t commitFlags_;
  Rng rng_;
  uint64_t retries_ = 0;
  std::vector<char> keyBuffer_;
  std::vector<char> dataBuffer_;
  std::string value_;  // the new value of an update
};

// `value` with its counter attribute raised by one, as the server's ADD leaves it: the
// members stay in name order, a missing counter is added with the value 1.
std::string addToCounter(const char* value, size_t size);

}  // namespace bench
