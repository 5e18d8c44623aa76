#pragma once

#include <cstdint>
#include <map>
#include <memory>

namespace vorx64 {

enum class BlockKind : uint32_t { itab = 1, inode = 2, sinfo = 3, aclsis = 4, dfile = 5 };

// What the library keeps for one open state block.
struct BlockState {
  virtual ~BlockState() = default;
};

// Binds the callers' state blocks (the VORX_*_REC memory) to the library's state.
// An open block starts with a header (a magic, its kind and a handle value); a
// block is accepted only when that header names a live binding made for this very
// address and kind, so zeroed, closed, copied or foreign blocks are refused.
// REQUIRES: library mutex held for every call.
class BlockTable {
 public:
  void attach(void* block, BlockKind kind, std::shared_ptr<BlockState> state);
  // Unbinds an open block and zeroes its header; false when it was not open.
  bool detach(void* block, BlockKind kind);
  std::shared_ptr<BlockState> find(const void* block, BlockKind kind) const;
  template <class T>
  std::shared_ptr<T> find_as(const void* block, BlockKind kind) const {
    return std::static_pointer_cast<T>(find(block, kind));
  }
  size_t size() const { return bindings_.size(); }

 private:
  struct Binding {
    const void* block;
    BlockKind kind;
    std::shared_ptr<BlockState> state;
  };
  std::map<uint64_t, Binding> bindings_;
};

}  // namespace vorx64
