// The ceiling program's Berkeley DB side: an environment and a table's databases opened
// with the same settings as the server's storage layer, so that the only difference left
// is the server itself (sockets, request parsing, threads, copies).
#pragma once

#include <db_cxx.h>

#include <QByteArray>

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tabrix/store/tablelayout.h"

namespace bench {

// CeilingEnv: one transactional environment in one directory, with the server's
// maintenance cadence: deadlock detection every 4 s, a checkpoint and a cache trickle at
// once (before open returns) and every 300 s. Opened and closed by main; used by any
// number of threads.
class CeilingEnv {
 public:
  CeilingEnv();
  ~CeilingEnv();  // stops the maintenance thread, then closes the environment
  CeilingEnv(const CeilingEnv&) = delete;
  CeilingEnv& operator=(const CeilingEnv&) = delete;

  // 0, or Berkeley DB's code.
  int open(const std::string& home);
  // Makes every committed transaction durable and checkpoints (after a no-sync load).
  int flush();
  DbEnv* env() { return &env_; }

 private:
  void maintain();
  void checkpoint();

  DbEnv env_;
  std::thread maintenance_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // REQUIRES: mutex_ held
};

// BucketTable: a table's schema database and its 256 item databases, in the files and
// databases the server's table layout (tabrix/store/tablelayout.h) names, B-trees of
// 2048-byte pages, all opened up front. Read-only after open; the handles are free-threaded.
class BucketTable {
 public:
  ~BucketTable();
  // tableName: "DIR|stem", as the server's requests name the table.
  int open(DbEnv* env, const QByteArray& tableName);
  Db* meta() { return meta_.get(); }
  Db* bucket(uint32_t index) { return buckets_[index].get(); }

 private:
  static int openDb(DbEnv* env, const QByteArray& file, const char* name, std::unique_ptr<Db>* out);

  std::unique_ptr<Db> meta_;
  std::array<std::unique_ptr<Db>, kBucketCount> buckets_;
};

}  // namespace bench
