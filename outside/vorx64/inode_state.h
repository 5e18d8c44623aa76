#pragma once

#include <memory>

#include "library_state.h"
#include "vorx64.h"

namespace vorx64 {

// An open VORX_ITAB_REC: the table it names, and the store that holds it.
struct ItabState : BlockState {
  std::shared_ptr<Store> store;
  std::shared_ptr<InodeTable> table;
};

// An open VORX_INODE_REC. It shares the inode (and the set node's inode, which
// usage changes are carried to) with every other record open on them, and keeps
// them alive whatever happens to the table's or the set node's record.
struct InodeState : BlockState {
  std::shared_ptr<Store> store;
  int32_t ino = 0;
  std::shared_ptr<InodeEntry> entry;
  std::shared_ptr<InodeEntry> setnode;
};

// The open inode behind rec; with need_init, it must also be initialised.
// REQUIRES: library mutex held.
int find_inode(const VORX_INODE_REC* rec, bool need_init, std::shared_ptr<InodeState>* out);

// The open, initialised inode behind rec together with the live transaction txn of
// its store. REQUIRES: library mutex held.
int find_inode_in_txn(const VORX_INODE_REC* rec, const VORX_TXN* txn,
                      std::shared_ptr<InodeState>* state, std::shared_ptr<Txn>* live);

// Makes entry live's to change: all of its data goes back on an abort.
inline int claim(Txn& live, const std::shared_ptr<InodeEntry>& entry) {
  return live.claim(entry, &entry->data);
}

}  // namespace vorx64
