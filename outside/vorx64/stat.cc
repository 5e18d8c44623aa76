// Stat records: an inode's attributes as each version left them, looked up by the
// newest version at or before the one asked for, and a walk over later versions.
#include <cinttypes>
#include <climits>

#include "call_gate.h"
#include "inode_call.h"
#include "vorx64.h"

using namespace vorx64;

namespace {

using StatEntry = std::pair<const int32_t, StatRecord>;

// A walk over the records of the versions after lastver, oldest first.
struct StatWalk : MapCursor<int32_t> {
  StatWalk(std::shared_ptr<BlockState> owner, int32_t lastver)
      : MapCursor(WalkKind::stat, std::move(owner), INT32_MIN), lastver(lastver) {}

  const StatEntry* next(const std::map<int32_t, StatRecord>& stats) {
    auto it = step(stats, [this](int32_t ver, const StatRecord&) { return ver > lastver; });
    return it == stats.end() ? nullptr : &*it;
  }

  const int32_t lastver;
};

// The outputs that lookups and walks share, in their order after the first two.
struct StatOutputs {
  int32_t* flags;
  int64_t* size;
  int64_t* acl;
  int32_t* mtime;
  int32_t* method;
  int32_t* links;

  bool all() const { return outputs(flags, size, acl, mtime, method, links); }
  void fill(const StatRecord& r) const {
    *flags = r.flags;
    *size = r.size;
    *acl = r.acl;
    *mtime = r.mtime;
    *method = r.method;
    *links = r.links;
  }
};

// What a walk step answers: 1, the version and its record; at the end 0 and zeros.
void answer(const StatEntry* found, int32_t* more, int32_t* ver, const StatOutputs& out) {
  *more = found != nullptr;
  *ver = found ? found->first : 0;
  out.fill(found ? found->second : StatRecord());
}

}  // namespace

extern "C" {

// The record version ver sees (the newest at or before it): its version, how often
// that version was written (out2), and the attributes.
int vorx_stat_lookup(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t ver, int32_t* out1, uint32_t* out2,
                     int32_t* out3, int64_t* out4, int64_t* out5, int32_t* out6, int32_t* out7,
                     int32_t* out8) {
  const StatOutputs out{out3, out4, out5, out6, out7, out8};
  return gated("vorx_stat_lookup", journal_args("ver=%d", ver), [&] {
    if (!outputs(out1, out2) || !out.all()) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      const auto& stats = call.data().stats;
      auto it = stats.upper_bound(ver);
      if (it == stats.begin()) return VORX_ENOENT;
      --it;
      *out1 = it->first;
      *out2 = it->second.updates;
      out.fill(it->second);
      return VORX_OK;
    });
  });
}

// The newest version that has a record; 0 when none has.
int vorx_stat_getlatest(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t* out1) {
  return gated("vorx_stat_getlatest", "", [&] {
    if (!outputs(out1)) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      const auto& stats = call.data().stats;
      *out1 = stats.empty() ? 0 : stats.rbegin()->first;
      return VORX_OK;
    });
  });
}

int vorx_stat_update(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t ver, int32_t flags, int64_t size,
                     int64_t acl, int32_t mtime, int32_t method, int32_t links) {
  std::string args =
      journal_args("ver=%d flags=%d size=%" PRId64 " acl=%" PRId64 " mtime=%d method=%d links=%d",
                   ver, flags, size, acl, mtime, method, links);
  return gated("vorx_stat_update", args, [&] {
    if (ver < 0 || size < 0 || links < 0) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      int rc = call.change();
      if (rc != VORX_OK) return rc;
      StatRecord& record = call.data().stats[ver];
      record.flags = flags;
      record.size = size;
      record.acl = acl;
      record.mtime = mtime;
      record.method = method;
      record.links = links;
      record.updates++;
      return VORX_OK;
    });
  });
}

// Drops the records of the versions before cver; finding none is an error.
int vorx_stat_purge(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t cver) {
  return gated("vorx_stat_purge", journal_args("cver=%d", cver), [&] {
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      auto& stats = call.data().stats;
      return erase_entries(call, stats, stats.begin(), stats.lower_bound(cver));
    });
  });
}

// Drops the record of version ver, if it has one.
int vorx_stat_clear(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t ver) {
  return gated("vorx_stat_clear", journal_args("ver=%d", ver), [&] {
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      int rc = erase_entry(call, call.data().stats, ver);
      return rc == VORX_ENOENT ? VORX_OK : rc;
    });
  });
}

int vorx_stat_walk(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t lastver, VORX_CURSOR** cursor,
                   int32_t* out1, int32_t* out2, int32_t* out3, int64_t* out4, int64_t* out5,
                   int32_t* out6, int32_t* out7, int32_t* out8) {
  const StatOutputs out{out3, out4, out5, out6, out7, out8};
  return gated("vorx_stat_walk", journal_args("lastver=%d", lastver), [&] {
    if (!outputs(cursor, out1, out2) || !out.all()) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      auto walk = std::make_shared<StatWalk>(call.state, lastver);
      answer(walk->next(call.data().stats), out1, out2, out);
      *cursor = open_cursor(std::move(walk));
      return VORX_OK;
    });
  });
}

int vorx_stat_next(VORX_INODE_REC* rec, VORX_CURSOR* cursor, int32_t* out1, int32_t* out2,
                   int32_t* out3, int64_t* out4, int64_t* out5, int32_t* out6, int32_t* out7,
                   int32_t* out8) {
  const StatOutputs out{out3, out4, out5, out6, out7, out8};
  return gated("vorx_stat_next", "", [&] {
    if (!outputs(out1, out2) || !out.all()) return VORX_EINVAL;
    return step_inode_walk<StatWalk>(rec, cursor, WalkKind::stat,
                                     [&](StatWalk& walk, InodeData& data) {
                                       answer(walk.next(data.stats), out1, out2, out);
                                       return VORX_OK;
                                     });
  });
}

int vorx_stat_done(VORX_INODE_REC* rec, VORX_CURSOR* cursor) {
  return gated("vorx_stat_done", "", [&] { return end_inode_walk(rec, cursor, WalkKind::stat); });
}

}  // extern "C"
