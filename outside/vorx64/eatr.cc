// Extended attributes: an inode's attribute data by aid and version, handed out as
// copies that the caller gives back by their release handle, and walks over the
// versions of an attribute after a given one.
#include <cinttypes>
#include <climits>
#include <iterator>
#include <string>

#include "call_gate.h"
#include "handed_buffers.h"
#include "inode_call.h"
#include "vorx64.h"

using namespace vorx64;

namespace {

HandedBuffers& attribute_buffers() {
  static auto* buffers = new HandedBuffers;  // never destroyed, like the library
  return *buffers;
}

using Versions = std::map<int32_t, std::string>;

uint64_t fnv1a(const std::string& data) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : data) hash = (hash ^ c) * 0x100000001b3ull;
  return hash;
}

// The outputs through which a call hands out attribute data.
struct DataOutputs {
  char** data;
  int32_t* datalen;
  void** release;

  bool all() const { return outputs(data, datalen, release); }

  // A copy of bytes for the caller; with none, no buffer at all.
  void hand_out(const char* function, const std::string* bytes) const {
    *datalen = reported_length(function, bytes ? static_cast<int32_t>(bytes->size()) : 0);
    if (bytes == nullptr) {
      *data = nullptr;
      *release = nullptr;
      return;
    }
    auto handed = attribute_buffers().hand_out(*bytes, *datalen);
    *data = handed.data;
    *release = handed.release;
  }
};

// A walk over the versions of an attribute after lastver, oldest first; every
// step names its attribute anew.
struct EatrWalk : MapCursor<int32_t> {
  EatrWalk(std::shared_ptr<BlockState> owner, int32_t lastver)
      : MapCursor(WalkKind::eatr, std::move(owner), INT32_MIN), lastver(lastver) {}

  const Versions::value_type* next(const Attributes& attrs, int32_t aid) {
    auto found = attrs.find(aid);
    if (found == attrs.end()) return nullptr;
    auto it =
        step(found->second, [this](int32_t ver, const std::string&) { return ver > lastver; });
    return it == found->second.end() ? nullptr : &*it;
  }

  const int32_t lastver;
};

// What every walk step answers: 1, the version and its data; at the end 0, 0 and
// no data.
void answer(const char* function, const Versions::value_type* found, int32_t* more, int32_t* ver,
            const DataOutputs& out) {
  *more = found != nullptr;
  *ver = found ? found->first : 0;
  out.hand_out(function, found ? &found->second : nullptr);
}

}  // namespace

extern "C" {

int vorx_eatr_lookup(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t aid, int32_t ver, int32_t* out1,
                     uint64_t* out2, char** data, int32_t* datalen, void** release) {
  const DataOutputs out{data, datalen, release};
  return gated("vorx_eatr_lookup", journal_args("aid=%d ver=%d", aid, ver), [&] {
    if (!outputs(out1, out2) || !out.all()) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      const Attributes& attrs = call.data().eatrs;
      auto found = attrs.find(aid);
      if (found == attrs.end()) return VORX_ENOENT;
      auto it = found->second.upper_bound(ver);
      if (it == found->second.begin()) return VORX_ENOENT;
      --it;
      *out1 = it->first;
      *out2 = fnv1a(it->second);
      out.hand_out("vorx_eatr_lookup", &it->second);
      return VORX_OK;
    });
  });
}

int vorx_eatr_lastver(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t aid, int32_t* out1,
                      int32_t* out2) {
  return gated("vorx_eatr_lastver", journal_args("aid=%d", aid), [&] {
    if (!outputs(out1, out2)) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      const Attributes& attrs = call.data().eatrs;
      auto found = attrs.find(aid);
      *out1 = found == attrs.end() ? 0 : found->second.rbegin()->first;
      *out2 = found == attrs.end() ? 0 : static_cast<int32_t>(found->second.size());
      return VORX_OK;
    });
  });
}

int vorx_eatr_update(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t aid, int32_t ver, const char* buf,
                     int32_t size) {
  std::string args =
      journal_args("aid=%d ver=%d ", aid, ver) + journal_data("buf", buf, "size", size);
  return gated("vorx_eatr_update", args, [&] {
    if (ver < 0 || !valid_bytes(buf, size) || size > VORX_EATR_MAX) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      int rc = call.change();
      if (rc == VORX_OK) call.data().eatrs[aid][ver].assign(buf ? buf : "", size);
      return rc;
    });
  });
}

// Drops the versions of aid before cver; finding none is an error.
int vorx_eatr_purge(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t aid, int32_t cver) {
  return gated("vorx_eatr_purge", journal_args("aid=%d cver=%d", aid, cver), [&] {
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      Attributes& attrs = call.data().eatrs;
      auto found = attrs.find(aid);
      if (found == attrs.end()) return VORX_ENOENT;
      Versions& versions = found->second;
      return erase_inner_entries(call, attrs, found, versions.begin(), versions.lower_bound(cver));
    });
  });
}

// Drops the data of version ver, if it has any.
int vorx_eatr_clear(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t aid, int32_t ver) {
  return gated("vorx_eatr_clear", journal_args("aid=%d ver=%d", aid, ver), [&] {
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      Attributes& attrs = call.data().eatrs;
      auto found = attrs.find(aid);
      if (found == attrs.end()) return VORX_OK;
      auto version = found->second.find(ver);
      if (version == found->second.end()) return VORX_OK;
      return erase_inner_entries(call, attrs, found, version, std::next(version));
    });
  });
}

int vorx_eatr_walk(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t aid, int32_t lastver,
                   VORX_CURSOR** cursor, int32_t* out1, int32_t* out2, char** data,
                   int32_t* datalen, void** release) {
  const DataOutputs out{data, datalen, release};
  return gated("vorx_eatr_walk", journal_args("aid=%d lastver=%d", aid, lastver), [&] {
    if (!outputs(cursor, out1, out2) || !out.all()) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      auto walk = std::make_shared<EatrWalk>(call.state, lastver);
      answer("vorx_eatr_walk", walk->next(call.data().eatrs, aid), out1, out2, out);
      *cursor = open_cursor(std::move(walk));
      return VORX_OK;
    });
  });
}

int vorx_eatr_next(VORX_INODE_REC* rec, VORX_CURSOR* cursor, int32_t aid, int32_t* out1,
                   int32_t* out2, char** data, int32_t* datalen, void** release) {
  const DataOutputs out{data, datalen, release};
  return gated("vorx_eatr_next", journal_args("aid=%d", aid), [&] {
    if (!outputs(out1, out2) || !out.all()) return VORX_EINVAL;
    return step_inode_walk<EatrWalk>(
        rec, cursor, WalkKind::eatr, [&](EatrWalk& walk, InodeData& data) {
          answer("vorx_eatr_next", walk.next(data.eatrs, aid), out1, out2, out);
          return VORX_OK;
        });
  });
}

int vorx_eatr_done(VORX_INODE_REC* rec, VORX_CURSOR* cursor) {
  return gated("vorx_eatr_done", "", [&] { return end_inode_walk(rec, cursor, WalkKind::eatr); });
}

// Takes back the data handed out under a release handle; a data pointer is refused.
int vorx_eatr_free(void* release) {
  return release_call("vorx_eatr_free", [&] { return attribute_buffers().take_back(release); });
}

}  // extern "C"
