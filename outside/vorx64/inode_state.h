#pragma once

#include <memory>

#include "library_state.h"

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

}  // namespace vorx64
