#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "library_state.h"
#include "vorx64.h"

namespace vorx64 {

// What the sinfo, ACL-store and dfile families share: a state block that create
// binds to an environment's store and open then binds to one named database of that
// store (Db, kept in the Store map that DbsOf names). The families' calls find the
// open database and the caller's transaction through find_open, and change records
// through change_record so that an abort puts them back.
// REQUIRES: library mutex held for every function here.

template <class Db>
using DbsOf = std::map<std::string, std::shared_ptr<Db>> Store::*;

template <class Db>
struct DbBlockState : BlockState {
  std::shared_ptr<Store> store;
  std::shared_ptr<Db> db;  // null while created but not opened
};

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
  auto& db = ((*state->store).*dbs)[dbfile];
  if (db == nullptr) {
    if (!init) {
      ((*state->store).*dbs).erase(dbfile);
      return VORX_ENOENT;
    }
    db = std::make_shared<Db>();
  }
  state->db = db;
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

// The opened block rec of kind, and txn, which must be live in the block's store.
template <class State>
int find_open(const void* rec, BlockKind kind, const void* txn, std::shared_ptr<State>* state,
              std::shared_ptr<Txn>* live) {
  auto found = library().blocks.find_as<State>(rec, kind);
  if (found == nullptr || found->db == nullptr) return VORX_EBADBLOCK;
  int rc = find_txn(txn, found->store, live);
  if (rc == VORX_OK) *state = std::move(found);
  return rc;
}

// Sets (value given) or erases (no value) records[key] of db inside txn; its abort
// puts back what was there.
template <class Db, class Key, class Value>
void change_record(Txn& txn, const std::shared_ptr<Db>& db, std::map<Key, Value> Db::*records,
                   const Key& key, std::optional<Value> value) {
  auto& map = (*db).*records;
  auto it = map.find(key);
  std::optional<Value> before;
  if (it != map.end()) before = it->second;
  if (value)
    map[key] = std::move(*value);
  else if (it != map.end())
    map.erase(it);
  txn.undo.push_back([db, records, key, before] {
    auto& restored = (*db).*records;
    if (before)
      restored[key] = *before;
    else
      restored.erase(key);
  });
}

}  // namespace vorx64
