// Blob maps: the whole content of an inode's file as each version committed it,
// by content hash and size. Versions with the same content share one handle.
#include <cinttypes>
#include <climits>
#include <string>

#include "call_gate.h"
#include "inode_call.h"
#include "vorx64.h"

using namespace vorx64;

namespace {

using Blobs = std::map<int32_t, Blob>;
using BlobEntry = std::pair<const int32_t, Blob>;

// A walk over the blobs of the versions after lastver, oldest first.
struct BlobWalk : MapCursor<int32_t> {
  BlobWalk(std::shared_ptr<BlockState> owner, int32_t lastver)
      : MapCursor(WalkKind::blobmap, std::move(owner), INT32_MIN), lastver(lastver) {}

  const BlobEntry* next(const Blobs& blobs) {
    auto it = step(blobs, [this](int32_t ver, const Blob&) { return ver > lastver; });
    return it == blobs.end() ? nullptr : &*it;
  }

  const int32_t lastver;
};

// What a walk step answers: 1, the version, the blob's size and handle; at the end
// 0 and zeros.
void answer(const BlobEntry* found, int32_t* more, int32_t* ver, int64_t* size, int64_t* handle) {
  *more = found != nullptr;
  *ver = found ? found->first : 0;
  *size = found ? found->second.size : 0;
  *handle = found ? found->second.handle : 0;
}

// The newest blob at or before ver with this content, and how many versions share it.
const BlobEntry* same_content(const Blobs& blobs, const std::string& hash, int64_t size,
                              int32_t ver, int32_t* sharing) {
  const BlobEntry* found = nullptr;
  *sharing = 0;
  for (const BlobEntry& entry : blobs) {
    if (entry.second.hash != hash || entry.second.size != size) continue;
    ++*sharing;
    if (entry.first <= ver) found = &entry;
  }
  return found;
}

}  // namespace

extern "C" {

// The blob version ver sees (the newest at or before it): its version, its hash's
// length (out2), its size and handle (out4).
int vorx_blobmap_lookup(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t ver, int32_t* out1,
                        uint32_t* out2, int64_t* out3, uint64_t* out4) {
  return gated("vorx_blobmap_lookup", journal_args("ver=%d", ver), [&] {
    if (!outputs(out1, out2, out3, out4)) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      const Blobs& blobs = call.data().blobs;
      auto it = blobs.upper_bound(ver);
      if (it == blobs.begin()) return VORX_ENOENT;
      --it;
      *out1 = it->first;
      *out2 = static_cast<uint32_t>(it->second.hash.size());
      *out3 = it->second.size;
      *out4 = static_cast<uint64_t>(it->second.handle);
      return VORX_OK;
    });
  });
}

// Drops the blobs of the versions before cver. Finding none is an error, except for
// a file-system check, which may find the work already done.
int vorx_blobmap_purge(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t cver, int32_t fsck) {
  return gated("vorx_blobmap_purge", journal_args("cver=%d fsck=%d", cver, fsck), [&] {
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      Blobs& blobs = call.data().blobs;
      int rc = erase_entries(call, blobs, blobs.begin(), blobs.lower_bound(cver));
      return rc == VORX_ENOENT && fsck ? VORX_OK : rc;
    });
  });
}

// Drops the blob of version ver, if it has one.
int vorx_blobmap_clear(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t ver) {
  return gated("vorx_blobmap_clear", journal_args("ver=%d", ver), [&] {
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      int rc = erase_entry(call, call.data().blobs, ver);
      return rc == VORX_ENOENT ? VORX_OK : rc;
    });
  });
}

// Whether a file about to be committed for version ver is already stored: out1 is
// 1 when a version at or before ver has the same content, out2 the newest such
// version, out3 the number of versions that share the content, out4 its handle
// (0s when none has it).
int vorx_blobmap_reconcile(VORX_INODE_REC* rec, VORX_TXN* txn, int64_t size, const char* hash,
                           int32_t hashlen, int32_t ver, int32_t* out1, int32_t* out2,
                           int32_t* out3, int64_t* out4) {
  std::string args = journal_args("size=%" PRId64 " ", size) +
                     journal_data("hash", hash, "hashlen", hashlen) + journal_args(" ver=%d", ver);
  return gated("vorx_blobmap_reconcile", args, [&] {
    if (!outputs(out1, out2, out3, out4)) return VORX_EINVAL;
    if (size < 0 || hashlen == 0 || !valid_bytes(hash, hashlen)) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      int32_t sharing;
      const BlobEntry* found =
          same_content(call.data().blobs, std::string(hash, hashlen), size, ver, &sharing);
      *out1 = found != nullptr;
      *out2 = found ? found->first : 0;
      *out3 = found ? sharing : 0;
      *out4 = found ? found->second.handle : 0;
      return VORX_OK;
    });
  });
}

// Commits the content of version ver: out1 is the number of versions that now
// share it, out2 its handle (a new one for content no version had).
int vorx_blobmap_commit(VORX_INODE_REC* rec, VORX_TXN* txn, const char* hash, int32_t hashlen,
                        int64_t blobsize, int32_t ver, int32_t* out1, int64_t* out2) {
  std::string args = journal_data("hash", hash, "hashlen", hashlen) +
                     journal_args(" blobsize=%" PRId64 " ver=%d", blobsize, ver);
  return gated("vorx_blobmap_commit", args, [&] {
    if (!outputs(out1, out2)) return VORX_EINVAL;
    if (hashlen == 0 || !valid_bytes(hash, hashlen) || blobsize < 0 || ver < 0) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      int rc = call.change();
      if (rc != VORX_OK) return rc;
      InodeData& data = call.data();
      Blob blob;
      blob.hash.assign(hash, hashlen);
      blob.size = blobsize;
      data.blobs.erase(ver);
      int32_t sharing;
      const BlobEntry* same = same_content(data.blobs, blob.hash, blob.size, INT32_MAX, &sharing);
      blob.handle = same ? same->second.handle : ++data.last_blob_handle;
      data.blobs[ver] = std::move(blob);
      *out1 = sharing + 1;
      *out2 = data.blobs[ver].handle;
      return VORX_OK;
    });
  });
}

int vorx_blobmap_walk(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t lastver, VORX_CURSOR** cursor,
                      int32_t* out1, int32_t* out2, int64_t* out3, int64_t* out4) {
  return gated("vorx_blobmap_walk", journal_args("lastver=%d", lastver), [&] {
    if (!outputs(cursor, out1, out2, out3, out4)) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      auto walk = std::make_shared<BlobWalk>(call.state, lastver);
      answer(walk->next(call.data().blobs), out1, out2, out3, out4);
      *cursor = open_cursor(std::move(walk));
      return VORX_OK;
    });
  });
}

int vorx_blobmap_next(VORX_INODE_REC* rec, VORX_CURSOR* cursor, int32_t* out1, int32_t* out2,
                      int64_t* out3, int64_t* out4) {
  return gated("vorx_blobmap_next", "", [&] {
    if (!outputs(out1, out2, out3, out4)) return VORX_EINVAL;
    return step_inode_walk<BlobWalk>(rec, cursor, WalkKind::blobmap,
                                     [&](BlobWalk& walk, InodeData& data) {
                                       answer(walk.next(data.blobs), out1, out2, out3, out4);
                                       return VORX_OK;
                                     });
  });
}

int vorx_blobmap_done(VORX_INODE_REC* rec, VORX_CURSOR* cursor) {
  return gated("vorx_blobmap_done", "",
               [&] { return end_inode_walk(rec, cursor, WalkKind::blobmap); });
}

}  // extern "C"
