/*
 * Ties callers' state blocks to library state: attach stamps a header (magic, kind, fresh handle
 * value) into the block and records that handle with the block's address, kind and state. find
 * accepts a block only when its header and the recorded binding agree on all of these. detach
 * erases the binding and zeroes the header, so the same memory is then refused.
 */
#include "block_table.h"

#include <cstring>

#include "handle_table.h"

namespace vorx64 {
namespace {

constexpr uint32_t kBlockMagic = 0x76784231;  // "vxB1"

struct BlockHeader {
  uint32_t magic;
  uint32_t kind;
  uint64_t handle;
};

// The header is copied out with memcpy instead of being read through a cast pointer into caller
// memory.
BlockHeader read_header(const void* block) {
  BlockHeader header;
  std::memcpy(&header, block, sizeof header);
  return header;
}

}  // namespace

void BlockTable::attach(void* block, BlockKind kind, std::shared_ptr<BlockState> state) {
  BlockHeader header{kBlockMagic, static_cast<uint32_t>(kind), next_handle_value()};
  // The binding is recorded before the header is stamped into the block.
  bindings_[header.handle] = Binding{block, kind, std::move(state)};
  std::memcpy(block, &header, sizeof header);
}

bool BlockTable::detach(void* block, BlockKind kind) {
  if (block == nullptr || find(block, kind) == nullptr) return false;
  bindings_.erase(read_header(block).handle);
  std::memset(block, 0, sizeof(BlockHeader));
  return true;
}

std::shared_ptr<BlockState> BlockTable::find(const void* block, BlockKind kind) const {
  if (block == nullptr) return nullptr;
  BlockHeader header = read_header(block);
  if (header.magic != kBlockMagic || header.kind != static_cast<uint32_t>(kind)) return nullptr;
  auto it = bindings_.find(header.handle);
  if (it == bindings_.end() || it->second.block != block || it->second.kind != kind) return nullptr;
  return it->second.state;
}

}  // namespace vorx64
