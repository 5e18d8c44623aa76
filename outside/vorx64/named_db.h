#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "library_state.h"
#include "vorx64.h"

namespace vorx64 {

// What the sinfo, ACL-store and dfile families share: a state block that create
// binds to an environment's store and open then binds to one named database of that
// store (a Db, kept in the Store map that DbsOf names), and records that
// transactions claim one by one.
// REQUIRES: library mutex held for every function here but with_open_db.

template <class Db>
using DbsOf = std::map<std::string, std::shared_ptr<Db>> Store::*;

template <class Db>
struct DbBlockState : BlockState {
  std::shared_ptr<Store> store;
  std::shared_ptr<Db> db;  // null while created but not opened
};

// One record of a database. Its slot stays once made, empty while there is no
// record, so a live transaction can claim it and an abort can put back what it held.
template <class Value>
struct Slot : Claimable {
  std::optional<Value> value;
};

template <class Key, class Value>
using Records = std::map<Key, std::shared_ptr<Slot<Value>>>;

// The value of the record at key, or null when there is none.
template <class Key, class Value>
const Value* find_record(const Records<Key, Value>& records, const Key& key) {
  auto it = records.find(key);
  return it == records.end() || !it->second->value ? nullptr : &*it->second->value;
}

// Makes the record at key live's to change (making its slot when there is none);
// VORX_EBUSY while another live transaction holds it.
template <class Key, class Value>
int claim_record(Txn& live, Records<Key, Value>& records, const Key& key) {
  auto& slot = records[key];
  if (slot == nullptr) slot = std::make_shared<Slot<Value>>();
  return live.claim(slot, &slot->value);
}

// Sets (value given) or removes (none) the record at key in live.
template <class Key, class Value>
int change_record(Txn& live, Records<Key, Value>& records, const Key& key,
                  std::optional<Value> value) {
  int rc = claim_record(live, records, key);
  if (rc == VORX_OK) records[key]->value = std::move(value);
  return rc;
}

// Binds rec to state over env's store; a block bound before is let go first.
template <class State>
int create_db_block(void* rec, BlockKind kind, VORX_ENV* env, std::shared_ptr<State> state) {
  if (rec == nullptr) return VORX_EINVAL;
  auto& lib = library();
  lib.blocks.detach(rec, kind);
  auto opened = lib.envs.find(env);
  if (opened == nullptr) return VORX_EBADENV;
  state->store = opened->store;
  lib.blocks.attach(rec, kind, std::move(state));
  return VORX_OK;
}

// Binds a created block to the database dbfile of its store; init creates it.
template <class Db>
int open_db_block(void* rec, BlockKind kind, DbsOf<Db> dbs, const char* dbfile, int32_t init) {
  auto state = library().blocks.find_as<DbBlockState<Db>>(rec, kind);
  if (state == nullptr) return VORX_EBADBLOCK;
  if (dbfile == nullptr || *dbfile == '\0') return VORX_EINVAL;
  auto& named = (*state->store).*dbs;
  auto it = named.find(dbfile);
  if (it == named.end()) {
    if (!init) return VORX_ENOENT;
    it = named.emplace(dbfile, std::make_shared<Db>()).first;
  }
  state->db = it->second;
  return VORX_OK;
}

inline int close_db_block(void* rec, BlockKind kind) {
  return library().blocks.detach(rec, kind) ? VORX_OK : VORX_EBADBLOCK;
}

// Deletes the database dbfile of env's store. Blocks open on it keep what they
// have, as a process keeps a file it has open after it is unlinked.
template <class Db>
int remove_db(VORX_ENV* env, DbsOf<Db> dbs, const char* dbfile) {
  if (dbfile == nullptr || *dbfile == '\0') return VORX_EINVAL;
  auto opened = library().envs.find(env);
  if (opened == nullptr) return VORX_EBADENV;
  return ((*opened->store).*dbs).erase(dbfile) == 1 ? VORX_OK : VORX_ENOENT;
}

// One call on an opened block in a live transaction of its store.
template <class State>
struct DbCall {
  std::shared_ptr<State> state;
  std::shared_ptr<Txn> live;
  auto& db() const { return *state->db; }
};

// body(DbCall<State>&) on the opened block rec of kind in txn, under the library
// mutex, answering a return code.
template <class State, class Body>
int with_open_db(const void* rec, BlockKind kind, const void* txn, Body body) {
  std::lock_guard<std::mutex> lock(library().mutex);
  DbCall<State> call;
  call.state = library().blocks.find_as<State>(rec, kind);
  if (call.state == nullptr || call.state->db == nullptr) return VORX_EBADBLOCK;
  int rc = find_txn(txn, call.state->store, &call.live);
  return rc == VORX_OK ? body(call) : rc;
}

}  // namespace vorx64
