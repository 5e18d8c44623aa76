#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "block_table.h"
#include "handle_table.h"

namespace vorx64 {

// Usage counters of one inode, in the order vorx64.h gives them.
enum Counter {
  kFsCurrentQ,
  kFsCurrentU,
  kFsTotalQ,
  kFsTotalU,
  kStCurrentQ,
  kStCurrentU,
  kStTotalQ,
  kStTotalU,
  kFilesCurrent,
  kFilesTotal,
  kCounters
};

struct Usage {
  int64_t v[kCounters] = {};
};

// One inode as the library keeps it.
struct InodeEntry {
  bool initialised = false;
  bool misc = false;
  int32_t version = 0;
  Usage usage;
  uint64_t owner_txn = 0;  // the live transaction that changed it; 0 for none
};

struct InodeTable {
  std::map<int32_t, std::shared_ptr<InodeEntry>> inodes;
};

struct SinfoDb;
struct AclStore;
struct DfileTable;

// The records of one home folder. Kept for the life of the process, so an
// environment opened again over the same folder finds them.
struct Store {
  std::string home;
  std::map<std::string, std::shared_ptr<InodeTable>> tables;
  // Named databases of the record families, by database file name.
  std::map<std::string, std::shared_ptr<SinfoDb>> sinfo_dbs;
  std::map<std::string, std::shared_ptr<AclStore>> acl_stores;
  std::map<std::string, std::shared_ptr<DfileTable>> dfile_tables;
};

struct Env {
  std::shared_ptr<Store> store;
};

// A live transaction: the entries it changed hold their state from before, which
// an abort puts back. An entry changed by one live transaction refuses the others.
struct Txn {
  uint64_t handle = 0;
  std::shared_ptr<Store> store;
  std::vector<std::pair<std::shared_ptr<InodeEntry>, Usage>> before;
  // Steps that put back what the record families changed; an abort runs them newest first.
  std::vector<std::function<void()>> undo;

  // Makes entry this transaction's to change; VORX_EBUSY when another holds it.
  int claim(const std::shared_ptr<InodeEntry>& entry);
  void commit();
  void abort();
};

// A walk in progress over one record's entries.
struct Cursor {
  virtual ~Cursor() = default;  // families keep their walk's position in a subclass
  const void* owner_block = nullptr;
};

// Everything the library keeps. REQUIRES: mutex held for every other member.
struct Library {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Store>> stores;  // by canonical home folder
  HandleTable<Env> envs;
  HandleTable<Txn> txns;
  HandleTable<Cursor> cursors;
  BlockTable blocks;
  int64_t live_buffers = 0;
};

Library& library();

// The live transaction txn, and it must work on store; else VORX_EBADTXN.
// REQUIRES: library mutex held.
int find_txn(const void* txn, const std::shared_ptr<Store>& store, std::shared_ptr<Txn>* out);

}  // namespace vorx64
