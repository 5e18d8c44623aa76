// The frame of every call of the inode families (block maps, stat records, blob
// maps, ...): the open inode and live transaction a call works in, and the cursor
// a step of its walks moves. Each runs its body under the library mutex.
#pragma once

#include <iterator>
#include <memory>
#include <mutex>

#include "cursor.h"
#include "inode_state.h"
#include "vorx64.h"

namespace vorx64 {

// One call on the open, initialised inode behind a record, in a live transaction.
struct InodeCall {
  std::shared_ptr<InodeState> state;
  std::shared_ptr<Txn> live;

  InodeData& data() const { return state->entry->data; }
  // Before the call's first change: makes the inode its transaction's, so an abort
  // puts it back; VORX_EBUSY while another live transaction holds it.
  int change() const { return claim(*live, state->entry); }
};

// body(InodeCall&) on rec in txn, answering a return code.
template <class Body>
int with_inode_txn(const VORX_INODE_REC* rec, const VORX_TXN* txn, Body body) {
  auto& lib = library();
  std::lock_guard<std::mutex> lock(lib.mutex);
  InodeCall call;
  int rc = find_inode_in_txn(rec, txn, &call.state, &call.live);
  return rc == VORX_OK ? body(call) : rc;
}

// body(C& walk, InodeData&) on the live cursor of kind that walks the open,
// initialised inode behind rec.
template <class C, class Body>
int step_inode_walk(const VORX_INODE_REC* rec, const VORX_CURSOR* cursor, WalkKind kind,
                    Body body) {
  auto& lib = library();
  std::lock_guard<std::mutex> lock(lib.mutex);
  std::shared_ptr<InodeState> state;
  int rc = find_inode(rec, true, &state);
  if (rc != VORX_OK) return rc;
  auto walk = find_cursor_as<C>(cursor, kind, state);
  return walk == nullptr ? VORX_EBADCURSOR : body(*walk, state->entry->data);
}

// Ends the live cursor of kind that walks the open inode behind rec.
inline int end_inode_walk(const VORX_INODE_REC* rec, const VORX_CURSOR* cursor, WalkKind kind) {
  auto& lib = library();
  std::lock_guard<std::mutex> lock(lib.mutex);
  std::shared_ptr<InodeState> state;
  int rc = find_inode(rec, false, &state);
  return rc == VORX_OK ? end_cursor(cursor, kind, state) : rc;
}

// Erases the entries from first up to last of map, one of call's inode's maps, in
// call's transaction; VORX_ENOENT when there are none.
template <class Map>
int erase_entries(const InodeCall& call, Map& map, typename Map::iterator first,
                  typename Map::iterator last) {
  if (first == last) return VORX_ENOENT;
  int rc = call.change();
  if (rc == VORX_OK) map.erase(first, last);
  return rc;
}

// Erases the entry key of map in call's transaction; VORX_ENOENT when there is none.
template <class Map>
int erase_entry(const InodeCall& call, Map& map, const typename Map::key_type& key) {
  auto it = map.find(key);
  return it == map.end() ? VORX_ENOENT : erase_entries(call, map, it, std::next(it));
}

// Erases the entries from first up to last of the map that outer holds at at, and
// at itself once that map is empty, in call's transaction; VORX_ENOENT when there
// are none.
template <class Outer>
int erase_inner_entries(const InodeCall& call, Outer& outer, typename Outer::iterator at,
                        typename Outer::mapped_type::iterator first,
                        typename Outer::mapped_type::iterator last) {
  int rc = erase_entries(call, at->second, first, last);
  if (rc == VORX_OK && at->second.empty()) outer.erase(at);
  return rc;
}

// True when length is not negative and data points somewhere when it is not 0.
inline bool valid_bytes(const char* data, int32_t length) {
  return length >= 0 && (data != nullptr || length == 0);
}

// True when no output pointer is null.
template <class... Out>
bool outputs(Out*... out) {
  return ((out != nullptr) && ...);
}

}  // namespace vorx64
