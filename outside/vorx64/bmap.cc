// Block maps: the blocks of an inode's file by offset and the version that wrote
// them, the version index (for a version and an offset it changed, the data
// version it refers to), and two walks over the blocks that later versions wrote.
#include <cinttypes>
#include <climits>
#include <string>
#include <vector>

#include "call_gate.h"
#include "inode_call.h"
#include "vorx64.h"

using namespace vorx64;

namespace {

using BlockKey = std::pair<int64_t, int32_t>;  // offset, version
using BlockEntry = std::pair<const BlockKey, Block>;

// A walk over the blocks that versions after lastver wrote, by offset then version,
// from a first offset on.
struct BlockWalk : MapCursor<BlockKey> {
  // Starting at {offset, INT32_MIN}, the smallest key at that offset, means every version at the
  // first offset is considered.
  BlockWalk(std::shared_ptr<BlockState> owner, int32_t lastver, int64_t offset)
      : MapCursor(WalkKind::bmap, std::move(owner), {offset, INT32_MIN}), lastver(lastver) {}

  // The next block, or null at the end.
  const BlockEntry* next(const BlockMap& map) {
    // Keys sort by offset then version, so the walk yields each offset's qualifying versions
    // oldest first before moving on to the next offset.
    auto it = step(map.blocks,
                   [this](const BlockKey& key, const Block&) { return key.second > lastver; });
    return it == map.blocks.end() ? nullptr : &*it;
  }

  const int32_t lastver;
};

// What every step answers: 1, the block's version and offset; at the end 0, 0 and
// the offset left as it was.
void answer(const BlockEntry* found, int32_t* more, int32_t* ver, int64_t* offset) {
  *more = found != nullptr;
  *ver = found ? found->first.second : 0;
  // At the end *offset is left alone, so walk and woff hand back whatever the caller passed in;
  // next and noff zero it before calling this.
  if (found) *offset = found->first.first;
}

// What the offset walks add: the block's size and handle (0 at the end).
void answer_extent(const BlockEntry* found, int32_t* size, int64_t* handle) {
  *size = found ? found->second.size : 0;
  *handle = found ? found->second.handle : 0;
}

// The block that covers offset as version ver sees it: the newest at or before ver.
const BlockEntry* covering(const BlockMap& map, int64_t offset, int32_t ver) {
  // Scans in key order and stops at the first block starting past offset. It skips versions newer
  // than ver and blocks that end at or before offset, and keeps the highest remaining version.
  // Example: with (0, v1, size 8192) and (4096, v2, size 4096), offset 5000 at ver 2 gives the v2
  // block, while at ver 1 it gives the v1 block.
  const BlockEntry* best = nullptr;
  for (const BlockEntry& entry : map.blocks) {
    const BlockKey& key = entry.first;
    if (key.first > offset) break;
    if (key.second > ver || offset - key.first >= entry.second.size) continue;
    if (best == nullptr || key.second >= best->first.second) best = &entry;
  }
  return best;
}

// The newest block at exactly offset written at or before ver.
const BlockEntry* newest_at(const BlockMap& map, int64_t offset, int32_t ver) {
  // Steps back from upper_bound to the largest key not above (offset, ver). Example: with keys
  // (10,1), (10,3), (20,0), offset 10 at ver 2 finds (10,1). Offset 15 at ver 5 lands on (10,3),
  // whose offset differs, so the result is null.
  auto it = map.blocks.upper_bound({offset, ver});
  if (it == map.blocks.begin()) return nullptr;
  --it;
  return it->first.first == offset ? &*it : nullptr;
}

}  // namespace

extern "C" {

// Records that version cver at off refers to data version dver. Any earlier entry for the same
// pair is overwritten. call.change() must succeed before the map is edited.
int vorx_bmap_add_vent(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t cver, int64_t off,
                       int32_t dver) {
  return gated("vorx_bmap_add_vent",
               journal_args("cver=%d off=%" PRId64 " dver=%d", cver, off, dver), [&] {
                 if (cver < 0 || off < 0 || dver < 0) return VORX_EINVAL;
                 return with_inode_txn(rec, txn, [&](InodeCall& call) {
                   int rc = call.change();
                   if (rc == VORX_OK) call.data().bmap.versions[{cver, off}] = dver;
                   return rc;
                 });
               });
}

// An exact lookup of the block version cver wrote at off; unlike vorx_bmap_lookup it never falls
// back to an older version or a covering block.
int vorx_bmap_get_oent(VORX_INODE_REC* rec, VORX_TXN* txn, int64_t off, int32_t cver, int32_t* out1,
                       int32_t* out2, int64_t* out3) {
  return gated("vorx_bmap_get_oent", journal_args("off=%" PRId64 " cver=%d", off, cver), [&] {
    if (!outputs(out1, out2, out3)) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      const auto& blocks = call.data().bmap.blocks;
      auto it = blocks.find({off, cver});
      if (it == blocks.end()) return VORX_ENOENT;
      *out1 = it->second.size;
      *out2 = it->second.dfid;
      *out3 = it->second.handle;
      return VORX_OK;
    });
  });
}

// An exact lookup in the version index; there is no fallback to other versions.
int vorx_bmap_get_vent(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t cver, int64_t off,
                       int32_t* out1) {
  return gated("vorx_bmap_get_vent", journal_args("cver=%d off=%" PRId64, cver, off), [&] {
    if (!outputs(out1)) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      const auto& versions = call.data().bmap.versions;
      auto it = versions.find({cver, off});
      if (it == versions.end()) return VORX_ENOENT;
      *out1 = it->second;
      return VORX_OK;
    });
  });
}

// Answers with the block covering offset as ver sees it: out1 is the version that wrote it,
// followed by its size, dfid and handle.
int vorx_bmap_lookup(VORX_INODE_REC* rec, VORX_TXN* txn, int64_t offset, int32_t ver, int32_t* out1,
                     int32_t* out2, int32_t* out3, int64_t* out4) {
  return gated("vorx_bmap_lookup", journal_args("offset=%" PRId64 " ver=%d", offset, ver), [&] {
    if (!outputs(out1, out2, out3, out4)) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      const BlockEntry* found = covering(call.data().bmap, offset, ver);
      if (found == nullptr) return VORX_ENOENT;
      *out1 = found->first.second;
      *out2 = found->second.size;
      *out3 = found->second.dfid;
      *out4 = found->second.handle;
      return VORX_OK;
    });
  });
}

// Passes erase_entry's result straight back; unlike vorx_blobmap_clear, it does not turn
// VORX_ENOENT into success.
int vorx_bmap_del_oent(VORX_INODE_REC* rec, VORX_TXN* txn, int64_t offset, int32_t cver) {
  return gated("vorx_bmap_del_oent", journal_args("offset=%" PRId64 " cver=%d", offset, cver), [&] {
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      return erase_entry(call, call.data().bmap.blocks, {offset, cver});
    });
  });
}

int vorx_bmap_del_vent(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t cver, int64_t offset) {
  return gated("vorx_bmap_del_vent", journal_args("cver=%d offset=%" PRId64, cver, offset), [&] {
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      return erase_entry(call, call.data().bmap.versions, {cver, offset});
    });
  });
}

// Drops the blocks at offset that versions before ver wrote. Finding none is an
// error, except for a file-system check, which may find the work already done.
int vorx_bmap_purge(VORX_INODE_REC* rec, VORX_TXN* txn, int64_t offset, int32_t ver, int32_t fsck) {
  return gated("vorx_bmap_purge",
               journal_args("offset=%" PRId64 " ver=%d fsck=%d", offset, ver, fsck), [&] {
                 return with_inode_txn(rec, txn, [&](InodeCall& call) {
                   auto& blocks = call.data().bmap.blocks;
                   // The range runs from {offset, INT32_MIN} up to, but not including, {offset,
                   // ver}, so it covers every version before ver at exactly this offset. Example:
                   // versions 1, 3 and 5 with ver 5 drop 1 and 3 and keep 5.
                   int rc = erase_entries(call, blocks, blocks.lower_bound({offset, INT32_MIN}),
                                          blocks.lower_bound({offset, ver}));
                   return rc == VORX_ENOENT && fsck ? VORX_OK : rc;
                 });
               });
}

// Drops the blocks that version ver wrote at offsets from offset to offset + size.
int vorx_bmap_clear(VORX_INODE_REC* rec, VORX_TXN* txn, int64_t offset, int32_t size, int32_t ver) {
  return gated("vorx_bmap_clear",
               journal_args("offset=%" PRId64 " size=%d ver=%d", offset, size, ver), [&] {
                 // A negative size would make the loop's bound meaningless, so it is refused; size
                 // 0 clears nothing.
                 if (offset < 0 || size < 0) return VORX_EINVAL;
                 return with_inode_txn(rec, txn, [&](InodeCall& call) {
                   auto& blocks = call.data().bmap.blocks;
                   std::vector<BlockKey> cleared;
                   // Covers blocks that start in [offset, offset + size); a block starting before
                   // offset is not touched even if it reaches into the range.
                   for (auto it = blocks.lower_bound({offset, INT32_MIN});
                        it != blocks.end() && it->first.first - offset < size; ++it)
                     if (it->first.second == ver) cleared.push_back(it->first);
                   // Keys are collected first and erased afterwards, so the scan's iterator stays
                   // valid. change() is only requested when there is something to drop.
                   int rc = cleared.empty() ? VORX_OK : call.change();
                   if (rc == VORX_OK)
                     for (const BlockKey& key : cleared) blocks.erase(key);
                   return rc;
                 });
               });
}

int vorx_bmap_enter(VORX_INODE_REC* rec, VORX_TXN* txn, int64_t offset, int32_t size, int32_t ver,
                    int64_t handle, const char* hash, int32_t hashlen, int32_t dfid, int32_t dver,
                    int64_t coff, int32_t csize) {
  std::string args =
      journal_args("offset=%" PRId64 " size=%d ver=%d handle=%" PRId64, offset, size, ver, handle) +
      " " + journal_data("hash", hash, "hashlen", hashlen) +
      journal_args(" dfid=%d dver=%d coff=%" PRId64 " csize=%d", dfid, dver, coff, csize);
  return gated("vorx_bmap_enter", args, [&] {
    // offset > INT64_MAX - size keeps offset + size within int64. For example, offset INT64_MAX -
    // 10 with size 20 is refused.
    if (offset < 0 || size <= 0 || offset > INT64_MAX - size || ver < 0 ||
        !valid_bytes(hash, hashlen) || dver < 0 || coff < 0 || csize < 0)
      return VORX_EINVAL;
    Block block;
    block.size = size;
    block.handle = handle;
    block.hash.assign(hash ? hash : "", hashlen);
    block.dfid = dfid;
    block.dver = dver;
    block.coff = coff;
    block.csize = csize;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      int rc = call.change();
      // A block already entered at {offset, ver} is replaced.
      if (rc == VORX_OK) call.data().bmap.blocks[{offset, ver}] = std::move(block);
      return rc;
    });
  });
}

// Whether the block about to be written at offset for version ver is already
// there: *out1 is the handle of the newest earlier block at offset with the same
// size and hash, else 0 (the block must be written). With nwopt, a block found is
// entered for version ver as well, so that version needs no write.
int vorx_bmap_reconcile(VORX_INODE_REC* rec, VORX_TXN* txn, int64_t offset, int32_t size,
                        int32_t ver, const char* hash, int32_t hashlen, int64_t* out1,
                        int32_t nwopt) {
  std::string args = journal_args("offset=%" PRId64 " size=%d ver=%d", offset, size, ver) + " " +
                     journal_data("hash", hash, "hashlen", hashlen) +
                     journal_args(" nwopt=%d", nwopt);
  return gated("vorx_bmap_reconcile", args, [&] {
    if (!outputs(out1)) return VORX_EINVAL;
    if (offset < 0 || size < 0 || ver < 0 || !valid_bytes(hash, hashlen)) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      BlockMap& map = call.data().bmap;
      // ver itself is included, so a block already entered for this version also counts as found.
      const BlockEntry* found = newest_at(map, offset, ver);
      bool same = found != nullptr && found->second.size == size &&
                  found->second.hash == std::string(hash ? hash : "", hashlen);
      int rc = VORX_OK;
      // Only with nwopt, and only when the match came from an earlier version, is a copy of that
      // block entered under {offset, ver}. A match at ver itself needs nothing entered.
      if (same && nwopt && found->first.second != ver) {
        rc = call.change();
        if (rc == VORX_OK) map.blocks[{offset, ver}] = Block(found->second);
      }
      // *out1 is written only when no change failed; it is 0 when there is no matching block.
      if (rc == VORX_OK) *out1 = same ? found->second.handle : 0;
      return rc;
    });
  });
}

int vorx_bmap_walk(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t lastver, VORX_CURSOR** cursor,
                   int32_t* out1, int32_t* out2, int64_t* offset) {
  // *offset is read for the journal before the null check, which is why a null pointer is logged
  // as INT64_MIN.
  return gated("vorx_bmap_walk",
               journal_args("lastver=%d offset=%" PRId64, lastver, offset ? *offset : INT64_MIN),
               [&] {
                 // *offset is both the input (the first offset to walk from) and the output (the
                 // offset of the block found).
                 if (!outputs(cursor, out1, out2, offset)) return VORX_EINVAL;
                 return with_inode_txn(rec, txn, [&](InodeCall& call) {
                   // The walk holds call.state, so the cursor keeps a reference to this inode's
                   // state for later next calls.
                   auto walk = std::make_shared<BlockWalk>(call.state, lastver, *offset);
                   answer(walk->next(call.data().bmap), out1, out2, offset);
                   *cursor = open_cursor(std::move(walk));
                   return VORX_OK;
                 });
               });
}

int vorx_bmap_next(VORX_INODE_REC* rec, VORX_CURSOR* cursor, int32_t* out1, int32_t* out2,
                   int64_t* out3) {
  return gated("vorx_bmap_next", "", [&] {
    if (!outputs(out1, out2, out3)) return VORX_EINVAL;
    return step_inode_walk<BlockWalk>(rec, cursor, WalkKind::bmap,
                                      [&](BlockWalk& walk, InodeData& data) {
                                        *out3 = 0;
                                        answer(walk.next(data.bmap), out1, out2, out3);
                                        return VORX_OK;
                                      });
  });
}

int vorx_bmap_done(VORX_INODE_REC* rec, VORX_CURSOR* cursor) {
  return gated("vorx_bmap_done", "", [&] { return end_inode_walk(rec, cursor, WalkKind::bmap); });
}

// Like vorx_bmap_walk, but it also returns the first block's size (out3) and handle (out4), both 0
// at the end.
int vorx_bmap_woff(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t lastver, VORX_CURSOR** cursor,
                   int32_t* out1, int32_t* out2, int64_t* offset, int32_t* out3, int64_t* out4) {
  return gated("vorx_bmap_woff",
               journal_args("lastver=%d offset=%" PRId64, lastver, offset ? *offset : INT64_MIN),
               [&] {
                 if (!outputs(cursor, out1, out2, offset, out3, out4)) return VORX_EINVAL;
                 return with_inode_txn(rec, txn, [&](InodeCall& call) {
                   auto walk = std::make_shared<BlockWalk>(call.state, lastver, *offset);
                   const BlockEntry* found = walk->next(call.data().bmap);
                   answer(found, out1, out2, offset);
                   answer_extent(found, out3, out4);
                   *cursor = open_cursor(std::move(walk));
                   return VORX_OK;
                 });
               });
}

// The step for walks opened by vorx_bmap_woff: out3 is the offset (0 at the end), with size and
// handle in out4 and out5.
int vorx_bmap_noff(VORX_INODE_REC* rec, VORX_CURSOR* cursor, int32_t* out1, int32_t* out2,
                   int64_t* out3, int32_t* out4, int64_t* out5) {
  return gated("vorx_bmap_noff", "", [&] {
    if (!outputs(out1, out2, out3, out4, out5)) return VORX_EINVAL;
    return step_inode_walk<BlockWalk>(rec, cursor, WalkKind::bmap,
                                      [&](BlockWalk& walk, InodeData& data) {
                                        const BlockEntry* found = walk.next(data.bmap);
                                        *out3 = 0;
                                        answer(found, out1, out2, out3);
                                        answer_extent(found, out4, out5);
                                        return VORX_OK;
                                      });
  });
}

}  // extern "C"
