/*
 * Opens a Berkeley DB environment and one table's B-tree databases, and keeps the environment
 * maintained while the benchmark runs. CeilingEnv::open configures and opens the environment, runs
 * one checkpoint and trickle, then starts a thread that loops in maintain until the destructor
 * sets stopping_ under mutex_ and signals wake_. BucketTable::open opens the schema database, then
 * each bucket in index order, stopping at the first failure; its destructor closes whichever
 * handles were opened.
 */
#include "bench/tabrix/ceiling_env.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace bench {

namespace {

// DB_RECOVER runs recovery at every open, DB_PRIVATE keeps the regions in this process's memory,
// and DB_THREAD lets many threads share the handles.
constexpr u_int32_t kEnvOpenFlags = DB_CREATE | DB_RECOVER | DB_THREAD | DB_INIT_LOCK | DB_INIT_LOG |
                                    DB_INIT_MPOOL | DB_INIT_TXN | DB_LOCKDOWN | DB_PRIVATE;
// No transaction is passed to Db::open, so DB_AUTO_COMMIT makes each open transactional.
constexpr u_int32_t kDbOpenFlags = DB_CREATE | DB_THREAD | DB_AUTO_COMMIT;
constexpr u_int32_t kPageSize = 2048;
constexpr auto kDetectPeriod = std::chrono::seconds(4);
constexpr auto kCheckpointPeriod = std::chrono::seconds(300);

void printError(const DbEnv*, const char*, const char* message) { fprintf(stderr, "ceiling: BDB: %s\n", message); }

}  // namespace

// With DB_CXX_NO_EXCEPTIONS, calls return error codes instead of throwing.
CeilingEnv::CeilingEnv() : env_(DB_CXX_NO_EXCEPTIONS) { env_.set_errcall(printError); }

CeilingEnv::~CeilingEnv() {
  // joinable is false when open failed or never ran, so no thread needs stopping; stopping_ is set
  // under the lock so maintain cannot miss the wake.
  if (maintenance_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    maintenance_.join();
  }
  env_.close(0);
}

int CeilingEnv::open(const std::string& home) {
  env_.set_intermediate_dir_mode("rwx------");
  env_.set_alloc(malloc, realloc, free);
  env_.set_flags(DB_AUTO_COMMIT, 1);
  env_.log_set_config(DB_LOG_DSYNC, 1);
  int rc = env_.open(home.c_str(), kEnvOpenFlags, 0);
  if (rc != 0) return rc;
  // The server's first checkpoint and trickle ran when its environment opened, long before
  // any measurement; here they run before the clock starts.
  checkpoint();
  // The thread captures this, so the destructor must join it before env_ closes.
  maintenance_ = std::thread([this] { maintain(); });
  return 0;
}

void CeilingEnv::checkpoint() {
  int rc = env_.txn_checkpoint(0, 0, 0);
  if (rc != 0) fprintf(stderr, "ceiling: txn_checkpoint failed: %s\n", db_strerror(rc));
  int written = 0;
  // The count of pages written is ignored.
  env_.memp_trickle(30, &written);
}

int CeilingEnv::flush() {
  int rc = env_.log_flush(nullptr);
  // When the log flush fails, its code is returned and no checkpoint runs.
  return rc ? rc : env_.txn_checkpoint(0, 0, 0);
}

void CeilingEnv::maintain() {
  // The first periodic checkpoint is 300 s away, since open already ran one.
  auto nextCheckpoint = std::chrono::steady_clock::now() + kCheckpointPeriod;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    // mutex_ is released during checkpoint and detection, so the destructor can set stopping_
    // without waiting on them.
    lock.unlock();
    if (now >= nextCheckpoint) {
      checkpoint();
      nextCheckpoint = now + kCheckpointPeriod;
    }
    // One detection pass that aborts the youngest locker of each deadlock found; its result is not
    // checked.
    env_.lock_detect(0, DB_LOCK_YOUNGEST, nullptr);
    lock.lock();
    // The predicate ends the wait early once stopping_ is set and ignores spurious wakeups.
    wake_.wait_for(lock, kDetectPeriod, [this] { return stopping_; });
  }
}

BucketTable::~BucketTable() {
  for (auto& db : buckets_) {
    if (db) db->close(0);
  }
  if (meta_) meta_->close(0);
}

int BucketTable::openDb(DbEnv* env, const QByteArray& file, const char* name, std::unique_ptr<Db>* out) {
  auto db = std::make_unique<Db>(env, DB_CXX_NO_EXCEPTIONS);
  db->set_pagesize(kPageSize);
  int rc = db->open(nullptr, file.constData(), name, DB_BTREE, kDbOpenFlags, 0);
  if (rc != 0) {
    // A Db handle is closed even after a failed open.
    db->close(0);
    fprintf(stderr, "ceiling: cannot open %s database %s: %s\n", file.constData(), name, db_strerror(rc));
    return rc;
  }
  *out = std::move(db);
  return 0;
}

int BucketTable::open(DbEnv* env, const QByteArray& tableName) {
  int rc = openDb(env, tableStem(tableName), kMetaDatabase, &meta_);
  // The loop stops at the first failure, leaving later buckets null, which the destructor skips.
  for (uint32_t b = 0; rc == 0 && b < kBucketCount; ++b) {
    rc = openDb(env, tableStem(itemFileName(tableName, b)), kDataDatabase, &buckets_[b]);
  }
  return rc;
}

}  // namespace bench
