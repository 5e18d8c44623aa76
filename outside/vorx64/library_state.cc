/*
 * Holds the process-wide library state and the transaction undo. Handle values come from a single
 * counter, and the library is created once, on first use. A transaction's commit or abort releases
 * every record it claimed. The test counters read the live object counts under the library mutex.
 */
#include "library_state.h"

#include "vorx64.h"
#include "vorx64_testctl.h"

namespace vorx64 {

uint64_t next_handle_value() {
  // Handle values look like aligned pointers and start far from any real address.
  static uint64_t next = 0x5600000000000000ull;
  // Adding before returning makes the first value 16 above the start, and each later value 16
  // above the one before.
  next += 16;
  return next;
}

Library& library() {
  static Library* instance = new Library;  // never destroyed: calls may come during exit
  return *instance;
}

void Txn::commit() {
  for (Held& held : held_) held.record->owner_txn = 0;
  held_.clear();
}

void Txn::abort() {
  // Newest claim first: each saved copy is put back before its record is released to other
  // transactions.
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    it->undo();
    it->record->owner_txn = 0;
  }
  held_.clear();
}

int find_txn(const void* txn, const std::shared_ptr<Store>& store, std::shared_ptr<Txn>* out) {
  auto found = library().txns.find(txn);
  // A live transaction of another store is refused the same way as an unknown one.
  if (found == nullptr || found->store != store) return VORX_EBADTXN;
  *out = std::move(found);
  return VORX_OK;
}

}  // namespace vorx64

namespace {

template <class Count>
int64_t live(Count count) {
  auto& lib = vorx64::library();
  std::lock_guard<std::mutex> lock(lib.mutex);
  // Counts are read under the library mutex, so a test sees a consistent figure while other calls
  // run.
  return static_cast<int64_t>(count(lib));
}

}  // namespace

extern "C" {

int64_t vorx_test_live_cursors(void) {
  return live([](vorx64::Library& lib) { return lib.cursors.size(); });
}
int64_t vorx_test_live_buffers(void) {
  return live([](vorx64::Library& lib) { return lib.live_buffers; });
}
int64_t vorx_test_live_txns(void) {
  return live([](vorx64::Library& lib) { return lib.txns.size(); });
}
int64_t vorx_test_live_blocks(void) {
  return live([](vorx64::Library& lib) { return lib.blocks.size(); });
}
int64_t vorx_test_live_envs(void) {
  return live([](vorx64::Library& lib) { return lib.envs.size(); });
}

}  // extern "C"
