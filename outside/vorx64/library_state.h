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
#include "cursor.h"
#include "handle_table.h"
#include "inode_records.h"
#include "vorx64.h"

namespace vorx64 {

// A record that one live transaction at a time may change.
struct Claimable {
  uint64_t owner_txn = 0;  // the live transaction that changed it; 0 for none
};

// One inode as the library keeps it; data is what transactions change.
struct InodeEntry : Claimable {
  bool initialised = false;
  bool misc = false;
  int32_t version = 0;
  InodeData data;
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

// A live transaction: the records it changed hold their state from before, which
// an abort puts back. A record changed by one live transaction refuses the others.
struct Txn {
  uint64_t handle = 0;
  std::shared_ptr<Store> store;

  // Makes record this transaction's to change, keeping *state (a part of record) as
  // it was before the first change, for an abort to put back; VORX_EBUSY when
  // another transaction holds it.
  template <class State>
  int claim(std::shared_ptr<Claimable> record, State* state) {
    if (record->owner_txn == handle) return VORX_OK;
    if (record->owner_txn != 0) return VORX_EBUSY;
    record->owner_txn = handle;
    held_.push_back({std::move(record), [state, saved = *state] { *state = saved; }});
    return VORX_OK;
  }
  void commit();
  void abort();

 private:
  struct Held {
    std::shared_ptr<Claimable> record;
    std::function<void()> undo;
  };
  std::vector<Held> held_;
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
