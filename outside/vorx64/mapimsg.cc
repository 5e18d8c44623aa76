// Message maps: an inode's message keys with their versions (an info and a data
// version each), the message blocks and blobs kept once under their hash or sum,
// and two walks, over (key, version) pairs and over keys. Infos are handed out as
// copies that the caller gives back by their data pointer.
#include <cinttypes>
#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "call_gate.h"
#include "handed_buffers.h"
#include "inode_call.h"
#include "vorx64.h"

using namespace vorx64;

namespace {

// A set of buffers of its own, so vorx_mapimsg_freebuf takes back only infos handed out here and
// refuses buffers from other families.
HandedBuffers& info_buffers() {
  static auto* buffers = new HandedBuffers;  // never destroyed, like the library
  return *buffers;
}

using VersionKey = std::pair<std::string, int32_t>;  // key, version
using Versions = std::map<VersionKey, MessageVersion>;

// The largest info length vorx_mapimsg_update accepts: 16 MiB.
constexpr int32_t kMaxInfo = 16 * 1024 * 1024;

// Keys and hashes are 1 to VORX_NAME_MAX bytes long. This bound is what allows KeyOutputs::answer
// to copy a stored key into the caller's keybuf.
bool valid_key(const char* key, int32_t keylen) {
  return keylen > 0 && keylen <= VORX_NAME_MAX && key != nullptr;
}

// Takes exactly length bytes, so keys may contain zero bytes and need no terminator.
std::string bytes_of(const char* data, int32_t length) { return std::string(data, length); }

// Hands out a copy of info, as long as the length reported for it.
void hand_out(const char* function, const std::string& info, bool empty_as_null, char** buf,
              int32_t* buflen) {
  *buflen = reported_length(function, static_cast<int32_t>(info.size()));
  *buf = *buflen == 0 && empty_as_null ? nullptr : info_buffers().hand_out(info, *buflen).data;
}

// The delete call of one part of a message version (its info or its data version):
// drops it from version cver of mkey, and the version once neither part is left;
// VORX_ENOENT when the version has no such part.
template <class Part>
int drop_part(const char* function, VORX_INODE_REC* rec, VORX_TXN* txn, const char* mkey,
              int32_t mklen, int32_t cver, std::optional<Part> MessageVersion::*part) {
  std::string args = journal_data("mkey", mkey, "mklen", mklen) + journal_args(" cver=%d", cver);
  return gated(function, args, [&] {
    if (!valid_key(mkey, mklen)) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      Versions& versions = call.data().msgmap.versions;
      auto found = versions.find({bytes_of(mkey, mklen), cver});
      // A missing version or a missing part answers VORX_ENOENT before the inode is claimed, so a
      // miss leaves txn holding nothing new.
      if (found == versions.end() || !(found->second.*part)) return VORX_ENOENT;
      // The claim comes before the reset, so an abort of txn puts the part back.
      int rc = call.change();
      if (rc != VORX_OK) return rc;
      (found->second.*part).reset();
      // A version keeps its slot in the map while its info or its data version is still set. Once
      // it has neither, it is erased, so walks never meet an empty version.
      if (!found->second.info && !found->second.dver) versions.erase(found);
      return VORX_OK;
    });
  });
}

// Holds the data kept under hash in shared, or keeps made there; answers its handle.
int64_t hold_or_keep(std::map<std::string, SharedData>& shared, std::string hash,
                     const SharedData& made) {
  // emplace inserts only when hash is new. Otherwise made is dropped and the kept entry gains a
  // hold. Entering handle 5 and then handle 9 under one hash keeps 5 with holds 2, and both calls
  // answer 5.
  auto kept = shared.emplace(std::move(hash), made);
  if (!kept.second) kept.first->second.holds++;
  return kept.first->second.handle;
}

// The outputs of every walk step: a key in keybuf and its length.
struct KeyOutputs {
  char* keybuf;
  int32_t* keylen;

  bool all() const { return outputs(keybuf, keylen); }
  // When nothing was found, the reported key length is 0 and keybuf is left untouched.
  void answer(const char* function, const Versions::value_type* found) const {
    int32_t length = found ? static_cast<int32_t>(found->first.first.size()) : 0;
    if (found) std::memcpy(keybuf, found->first.first.data(), length);  // at most VORX_NAME_MAX
    *keylen = reported_length(function, length);
  }
};

// A walk over the (key, version) pairs after a start pair.
struct MsgWalk : MapCursor<VersionKey> {
  MsgWalk(std::shared_ptr<BlockState> owner, VersionKey after)
      : MapCursor(WalkKind::mapimsg, std::move(owner), std::move(after)) {
    started = true;
  }

  // Any pair qualifies, so each step yields the next (key, version) pair in map order: by key
  // bytes first, then by version.
  const Versions::value_type* next(const Versions& versions) {
    auto it = step(versions, [](const VersionKey&, const MessageVersion&) { return true; });
    return it == versions.end() ? nullptr : &*it;
  }
};

// A walk over the keys after a start key that have a version after lastver.
struct KeyWalk : MapCursor<VersionKey> {
  // Starting at (after, INT32_MAX) places the start past every version of the start key, because
  // pairs order by key first. The start key itself is therefore never yielded.
  KeyWalk(std::shared_ptr<BlockState> owner, std::string after, int32_t lastver)
      : MapCursor(WalkKind::mapimid, std::move(owner), {std::move(after), INT32_MAX}),
        lastver(lastver) {
    started = true;
  }

  const Versions::value_type* next(const Versions& versions) {
    auto it = step(versions, [this](const VersionKey& key, const MessageVersion&) {
      // Only versions newer than lastver qualify. With lastver 3, a key whose versions are 1 and 5
      // is yielded through version 5, while a key whose only version is 2 is passed over.
      return key.second > lastver;
    });
    if (it == versions.end()) return nullptr;
    position.second = INT32_MAX;  // the key's other versions are passed over
    return &*it;
  }

  // Fixed for the whole walk: every step uses the lastver the walk began with.
  const int32_t lastver;
};

}  // namespace

extern "C" {

int vorx_mapimsg_findi(VORX_INODE_REC* rec, VORX_TXN* txn, const char* mkey, int32_t mkeylen,
                       int32_t ver, int32_t* out1, int32_t* out2, char** buf, int32_t* buflen) {
  std::string args = journal_data("mkey", mkey, "mkeylen", mkeylen) + journal_args(" ver=%d", ver);
  return gated("vorx_mapimsg_findi", args, [&] {
    // All four outputs and the key are checked before the lock is taken.
    if (!outputs(out1, out2, buf, buflen) || !valid_key(mkey, mkeylen)) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      const Versions& versions = call.data().msgmap.versions;
      std::string key = bytes_of(mkey, mkeylen);
      // upper_bound finds the first pair above (key, ver). Stepping back from there visits key's
      // versions at or below ver, newest first, and stops at the first one with an info. With
      // versions 2 (info), 4 (no info) and 7 (info) and ver 5, the search lands on 7, steps back
      // past 4 and answers 2.
      for (auto it = versions.upper_bound({key, ver}); it != versions.begin();) {
        --it;
        // Stepping back past key's oldest version reaches another key, or the loop ends at begin.
        // Either way the answer is VORX_ENOENT.
        if (it->first.first != key) break;
        if (!it->second.info) continue;
        *out1 = it->first.second;
        *out2 = it->second.dver.value_or(0);
        // An info reported with length 0 comes back as a null buffer, with nothing to free.
        hand_out("vorx_mapimsg_findi", *it->second.info, true, buf, buflen);
        return VORX_OK;
      }
      return VORX_ENOENT;
    });
  });
}

int vorx_mapimsg_getvent(VORX_INODE_REC* rec, VORX_TXN* txn, const char* mkey, int32_t mkeylen,
                         int32_t cver, int32_t* out1) {
  std::string args =
      journal_data("mkey", mkey, "mkeylen", mkeylen) + journal_args(" cver=%d", cver);
  return gated("vorx_mapimsg_getvent", args, [&] {
    if (!outputs(out1) || !valid_key(mkey, mkeylen)) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      const Versions& versions = call.data().msgmap.versions;
      auto found = versions.find({bytes_of(mkey, mkeylen), cver});
      // Only the exact version (key, cver) with a data version set gives an answer; its info is
      // not looked at.
      if (found == versions.end() || !found->second.dver) return VORX_ENOENT;
      *out1 = *found->second.dver;
      return VORX_OK;
    });
  });
}

int vorx_mapimsg_getient(VORX_INODE_REC* rec, VORX_TXN* txn, const char* mkey, int32_t mkeylen,
                         int32_t cver, char** buf, int32_t* buflen) {
  std::string args =
      journal_data("mkey", mkey, "mkeylen", mkeylen) + journal_args(" cver=%d", cver);
  return gated("vorx_mapimsg_getient", args, [&] {
    if (!outputs(buf, buflen) || !valid_key(mkey, mkeylen)) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      const Versions& versions = call.data().msgmap.versions;
      auto found = versions.find({bytes_of(mkey, mkeylen), cver});
      if (found == versions.end() || !found->second.info) return VORX_ENOENT;
      // Unlike vorx_mapimsg_findi, an empty info still comes back as a buffer that the caller must
      // give back.
      hand_out("vorx_mapimsg_getient", *found->second.info, false, buf, buflen);
      return VORX_OK;
    });
  });
}

int vorx_mapimsg_delvent(VORX_INODE_REC* rec, VORX_TXN* txn, const char* mkey, int32_t mklen,
                         int32_t cver) {
  // Drops only the data version. The version itself goes once its info is gone too.
  return drop_part("vorx_mapimsg_delvent", rec, txn, mkey, mklen, cver, &MessageVersion::dver);
}

int vorx_mapimsg_delient(VORX_INODE_REC* rec, VORX_TXN* txn, const char* mkey, int32_t mklen,
                         int32_t cver) {
  // Drops only the info. The version itself goes once its data version is gone too.
  return drop_part("vorx_mapimsg_delient", rec, txn, mkey, mklen, cver, &MessageVersion::info);
}

// Drops the versions of mkey before cver; finding none is an error.
int vorx_mapimsg_purge(VORX_INODE_REC* rec, VORX_TXN* txn, const char* mkey, int32_t mklen,
                       int32_t cver, int64_t msgsz) {
  std::string args = journal_data("mkey", mkey, "mklen", mklen) +
                     journal_args(" cver=%d msgsz=%" PRId64, cver, msgsz);
  return gated("vorx_mapimsg_purge", args, [&] {
    if (!valid_key(mkey, mklen) || msgsz < 0) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      Versions& versions = call.data().msgmap.versions;
      std::string key = bytes_of(mkey, mklen);
      // The range runs from key's oldest version up to, but not including, cver, so cver and newer
      // versions stay. With versions 1, 3 and 6 and cver 6, versions 1 and 3 go. With cver 1 the
      // range is empty, so the call answers VORX_ENOENT and claims nothing. msgsz is only checked
      // for its sign.
      return erase_entries(call, versions, versions.lower_bound({key, INT32_MIN}),
                           versions.lower_bound({key, cver}));
    });
  });
}

// Drops version ver of mkey, which may not be newer than the version cver doing it.
int vorx_mapimsg_delv(VORX_INODE_REC* rec, VORX_TXN* txn, const char* mkey, int32_t mkeylen,
                      int32_t cver, int32_t ver, int32_t msgsz) {
  std::string args = journal_data("mkey", mkey, "mkeylen", mkeylen) +
                     journal_args(" cver=%d ver=%d msgsz=%d", cver, ver, msgsz);
  return gated("vorx_mapimsg_delv", args, [&] {
    // A version newer than cver is refused before any lookup is made.
    if (!valid_key(mkey, mkeylen) || ver > cver || msgsz < 0) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      // erase_entry answers VORX_ENOENT for a missing version without claiming the inode.
      return erase_entry(call, call.data().msgmap.versions, {bytes_of(mkey, mkeylen), ver});
    });
  });
}

int vorx_mapimsg_holdblk(VORX_INODE_REC* rec, VORX_TXN* txn, const char* hash, int32_t hlen,
                         int32_t pbsz, int32_t cacheonly, int64_t* out) {
  std::string args = journal_data("hash", hash, "hlen", hlen) +
                     journal_args(" pbsz=%d cacheonly=%d", pbsz, cacheonly);
  return gated("vorx_mapimsg_holdblk", args, [&] {
    if (!outputs(out) || !valid_key(hash, hlen) || pbsz < 0) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      auto& blocks = call.data().msgmap.blocks;
      auto found = blocks.find(bytes_of(hash, hlen));
      // A block counts as kept only when its hash is present with the same size. A size mismatch
      // answers handle 0, just like a missing hash.
      bool kept = found != blocks.end() && found->second.size == pbsz;
      // With cacheonly the block is only looked up: no hold is added and the inode isn't claimed,
      // so the call changes nothing.
      int rc = kept && !cacheonly ? call.change() : VORX_OK;
      if (rc != VORX_OK) return rc;
      if (kept && !cacheonly) found->second.holds++;
      *out = kept ? found->second.handle : 0;
      return VORX_OK;
    });
  });
}

int vorx_mapimsg_getblob(VORX_INODE_REC* rec, VORX_TXN* txn, const char* sum, int32_t slen,
                         int32_t bsize, int64_t* out64, int32_t* out1) {
  std::string args = journal_data("sum", sum, "slen", slen) + journal_args(" bsize=%d", bsize);
  return gated("vorx_mapimsg_getblob", args, [&] {
    if (!outputs(out64, out1) || !valid_key(sum, slen) || bsize < 0) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      auto& blobs = call.data().msgmap.blobs;
      auto found = blobs.find(bytes_of(sum, slen));
      // Uses the same match rule as vorx_mapimsg_holdblk, but a found blob is always held, and
      // out1 tells whether one was found.
      bool kept = found != blobs.end() && found->second.size == bsize;
      int rc = kept ? call.change() : VORX_OK;
      if (rc != VORX_OK) return rc;
      if (kept) found->second.holds++;
      *out64 = kept ? found->second.handle : 0;
      *out1 = kept;
      return VORX_OK;
    });
  });
}

int vorx_mapimsg_enterblk(VORX_INODE_REC* rec, VORX_TXN* txn, const char* hash, int32_t hlen,
                          int32_t dindex, int32_t dver, int64_t coff, int32_t size, int64_t handle,
                          int64_t* out) {
  std::string args = journal_data("hash", hash, "hlen", hlen) +
                     journal_args(" dindex=%d dver=%d coff=%" PRId64 " size=%d handle=%" PRId64,
                                  dindex, dver, coff, size, handle);
  return gated("vorx_mapimsg_enterblk", args, [&] {
    if (!outputs(out) || !valid_key(hash, hlen) || dindex < 0 || dver < 0 || coff < 0 ||
        size <= 0 || handle <= 0)
      return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      // The claim comes before the hold count or the map changes, so an abort restores the
      // previous holds or drops the new block.
      int rc = call.change();
      if (rc != VORX_OK) return rc;
      SharedData block;
      block.handle = handle;
      block.size = size;
      block.dindex = dindex;
      block.dver = dver;
      block.coff = coff;
      block.holds = 1;
      *out = hold_or_keep(call.data().msgmap.blocks, bytes_of(hash, hlen), block);
      return VORX_OK;
    });
  });
}

int vorx_mapimsg_enterblob(VORX_INODE_REC* rec, VORX_TXN* txn, int64_t handle, const char* sum,
                           int32_t slen, int64_t blobsize, int64_t disksize, int64_t* out) {
  std::string args = journal_args("handle=%" PRId64 " ", handle) +
                     journal_data("sum", sum, "slen", slen) +
                     journal_args(" blobsize=%" PRId64 " disksize=%" PRId64, blobsize, disksize);
  return gated("vorx_mapimsg_enterblob", args, [&] {
    if (!outputs(out) || handle <= 0 || !valid_key(sum, slen) || blobsize < 0 || disksize < 0)
      return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      int rc = call.change();
      if (rc != VORX_OK) return rc;
      // disksize is stored only when the sum is new. A sum already kept keeps its own handle, size
      // and disksize.
      SharedData blob;
      blob.handle = handle;
      blob.size = blobsize;
      blob.disksize = disksize;
      blob.holds = 1;
      *out = hold_or_keep(call.data().msgmap.blobs, bytes_of(sum, slen), blob);
      return VORX_OK;
    });
  });
}

int vorx_mapimsg_update(VORX_INODE_REC* rec, VORX_TXN* txn, const char* mkey, int32_t mkeylen,
                        const char* info, int32_t ilen, int32_t ver, int32_t dver) {
  std::string args = journal_data("mkey", mkey, "mkeylen", mkeylen) + " " +
                     journal_data("info", info, "ilen", ilen) +
                     journal_args(" ver=%d dver=%d", ver, dver);
  return gated("vorx_mapimsg_update", args, [&] {
    if (!valid_key(mkey, mkeylen) || !valid_bytes(info, ilen) || ilen > kMaxInfo || ver < 0)
      return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      int rc = call.change();
      if (rc != VORX_OK) return rc;
      // operator[] creates the version if it isn't there. An existing version has both of its
      // parts replaced.
      MessageVersion& version = call.data().msgmap.versions[{bytes_of(mkey, mkeylen), ver}];
      // A null info passes valid_bytes only with ilen 0. It then becomes an empty info rather than
      // no info.
      version.info = std::string(info ? info : "", ilen);
      version.dver = dver;
      return VORX_OK;
    });
  });
}

int vorx_mapimsg_walk(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t lastver, const char* lastkey,
                      int32_t lastkeylen, VORX_CURSOR** cursor, int32_t* out1, int32_t* out2,
                      char* keybuf, int32_t* keylen) {
  const KeyOutputs out{keybuf, keylen};
  std::string args = journal_args("lastver=%d ", lastver) +
                     journal_data("lastkey", lastkey, "lastkeylen", lastkeylen);
  return gated("vorx_mapimsg_walk", args, [&] {
    if (!outputs(cursor, out1, out2) || !out.all() || !valid_bytes(lastkey, lastkeylen))
      return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      // The walk starts after (lastkey, lastver), and its first step runs in this call.
      auto walk =
          std::make_shared<MsgWalk>(call.state, VersionKey{bytes_of(lastkey, lastkeylen), lastver});
      const auto* found = walk->next(call.data().msgmap.versions);
      *out1 = found != nullptr;
      *out2 = found ? found->first.second : 0;
      out.answer("vorx_mapimsg_walk", found);
      *cursor = open_cursor(std::move(walk));
      return VORX_OK;
    });
  });
}

int vorx_mapimsg_next(VORX_INODE_REC* rec, VORX_CURSOR* cursor, int32_t* out1, int32_t* out2,
                      char* keybuf, int32_t* keylen) {
  const KeyOutputs out{keybuf, keylen};
  return gated("vorx_mapimsg_next", "", [&] {
    if (!outputs(out1, out2) || !out.all()) return VORX_EINVAL;
    // Steps need no transaction. Only the record must be open and initialised, and the cursor must
    // be a mapimsg walk of that inode.
    return step_inode_walk<MsgWalk>(rec, cursor, WalkKind::mapimsg,
                                    [&](MsgWalk& walk, InodeData& data) {
                                      const auto* found = walk.next(data.msgmap.versions);
                                      *out1 = found != nullptr;
                                      *out2 = found ? found->first.second : 0;
                                      out.answer("vorx_mapimsg_next", found);
                                      return VORX_OK;
                                    });
  });
}

int vorx_mapimid_walk(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t lastver, const char* lastkey,
                      int32_t lastkeylen, VORX_CURSOR** cursor, int32_t* out1, char* keybuf,
                      int32_t* keylen) {
  const KeyOutputs out{keybuf, keylen};
  std::string args = journal_args("lastver=%d ", lastver) +
                     journal_data("lastkey", lastkey, "lastkeylen", lastkeylen);
  return gated("vorx_mapimid_walk", args, [&] {
    if (!outputs(cursor, out1) || !out.all() || !valid_bytes(lastkey, lastkeylen))
      return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      // Starts after every version of lastkey, and yields the next key that has a version above
      // lastver.
      auto walk = std::make_shared<KeyWalk>(call.state, bytes_of(lastkey, lastkeylen), lastver);
      const auto* found = walk->next(call.data().msgmap.versions);
      *out1 = found != nullptr;
      out.answer("vorx_mapimid_walk", found);
      *cursor = open_cursor(std::move(walk));
      return VORX_OK;
    });
  });
}

int vorx_mapimid_next(VORX_INODE_REC* rec, VORX_CURSOR* cursor, int32_t* out1, char* keybuf,
                      int32_t* keylen) {
  const KeyOutputs out{keybuf, keylen};
  return gated("vorx_mapimid_next", "", [&] {
    if (!outputs(out1) || !out.all()) return VORX_EINVAL;
    return step_inode_walk<KeyWalk>(rec, cursor, WalkKind::mapimid,
                                    [&](KeyWalk& walk, InodeData& data) {
                                      const auto* found = walk.next(data.msgmap.versions);
                                      *out1 = found != nullptr;
                                      out.answer("vorx_mapimid_next", found);
                                      return VORX_OK;
                                    });
  });
}

// Ends a walk of either kind.
int vorx_mapimsg_done(VORX_INODE_REC* rec, VORX_CURSOR* cursor) {
  return gated("vorx_mapimsg_done", "", [&] {
    int rc = end_inode_walk(rec, cursor, WalkKind::mapimsg);
    // A cursor that isn't a walk of the first kind is tried as the second kind. When both fail,
    // the answer is VORX_EBADCURSOR.
    return rc == VORX_EBADCURSOR ? end_inode_walk(rec, cursor, WalkKind::mapimid) : rc;
  });
}

// Takes back an info handed out, by its data pointer.
int vorx_mapimsg_freebuf(char* buf) {
  // A pointer these calls never handed out, or one already given back, answers VORX_EINVAL.
  return release_call("vorx_mapimsg_freebuf", [&] { return info_buffers().take_back_data(buf); });
}

}  // extern "C"
