// Directory entries: the names of an inode's child inodes, each with its history
// by version, and walks over the names a version sees, in byte order.
#include <cinttypes>
#include <climits>
#include <cstring>
#include <string>

#include "call_gate.h"
#include "inode_call.h"
#include "vorx64.h"

using namespace vorx64;

namespace {

using History = std::map<int32_t, DirEntry>;
using Record = std::pair<const int32_t, DirEntry>;

// The record of a name that version ver sees (the newest at or before it), if it
// is an entry rather than a removal.
const Record* live_at(const History& history, int32_t ver) {
  // For a history {3: entry, 7: removal}, ver 5 steps back from 7 to the entry at 3, ver 8 lands
  // on the removal and gives null, and ver 2 finds nothing at or before it.
  auto it = history.upper_bound(ver);
  if (it == history.begin()) return nullptr;
  --it;
  return it->second.removed ? nullptr : &*it;
}

// INT32_MAX is the largest possible version key, so this is the newest record of all.
const Record* live_now(const History& history) { return live_at(history, INT32_MAX); }

// Empty names and names longer than VORX_NAME_MAX are rejected, as is a null name.
bool valid_name(const char* name, int32_t namelen) {
  return namelen > 0 && namelen <= VORX_NAME_MAX && name != nullptr;
}

std::string name_of(const char* name, int32_t namelen) { return std::string(name, namelen); }

// A walk over the names that a version sees; every step names its version anew.
struct DirWalk : MapCursor<std::string> {
  DirWalk(std::shared_ptr<BlockState> owner, std::string start, bool after_start)
      : MapCursor(WalkKind::dir, std::move(owner), std::move(start)) {
    // Starting after the start key makes the first step use upper_bound, so the start name itself
    // is skipped.
    started = after_start;
  }

  const Directory::value_type* next(const Directory& dir, int32_t ver) {
    // Names with no live record at ver are passed over, and the position moves only to a name that
    // was answered.
    auto it = step(dir, [ver](const std::string&, const History& history) {
      return live_at(history, ver) != nullptr;
    });
    return it == dir.end() ? nullptr : &*it;
  }
};

// The outputs of every walk step.
struct StepOutputs {
  int32_t* more;
  int32_t* type;
  char* namebuf;
  int32_t* namelen;
  int32_t* cino;
  int32_t* made;

  // Every walk call answers VORX_EINVAL unless outputs accepts all six pointers.
  bool all() const { return outputs(more, type, namebuf, namelen, cino, made); }

  // 1, the entry and its name; after the last name, 0 and zeros.
  void answer(const char* function, const Directory::value_type* found, int32_t ver) const {
    // A null found (the walk's end) gives 0 for more and zeros in every other output.
    const Record* entry = found ? live_at(found->second, ver) : nullptr;
    *more = entry != nullptr;
    *type = entry ? entry->second.type : 0;
    *cino = entry ? entry->second.cino : 0;
    *made = entry ? entry->first : 0;
    // namebuf gets exactly length bytes, with no terminating NUL, so it must hold VORX_NAME_MAX
    // bytes; a forced length can change the reported namelen but not the bytes copied.
    int32_t length = 0;
    if (entry) {
      length = static_cast<int32_t>(found->first.size());  // at most VORX_NAME_MAX
      std::memcpy(namebuf, found->first.data(), length);
    }
    *namelen = reported_length(function, length);
  }
};

// A walk from start (after it, with after_start) for version ver: its first step
// and its cursor.
int start_walk(const char* function, const VORX_INODE_REC* rec, const VORX_TXN* txn, int32_t ver,
               VORX_CURSOR** cursor, const StepOutputs& out, std::string start, bool after_start) {
  // These are checked before the inode is looked at.
  if (cursor == nullptr || !out.all()) return VORX_EINVAL;
  return with_inode_txn(rec, txn, [&](InodeCall& call) {
    auto walk = std::make_shared<DirWalk>(call.state, std::move(start), after_start);
    // The first step is taken before the cursor is handed out; when no name is live, the step
    // answers 0 and zeros but the cursor is still opened.
    out.answer(function, walk->next(call.data().dir, ver), ver);
    *cursor = open_cursor(std::move(walk));
    return VORX_OK;
  });
}

}  // namespace

extern "C" {

int vorx_dir_add(VORX_INODE_REC* rec, VORX_TXN* txn, const char* name, int32_t namelen,
                 int32_t cver, int32_t type, int32_t cino) {
  std::string args = journal_data("name", name, "namelen", namelen) +
                     journal_args(" cver=%d type=%d cino=%d", cver, type, cino);
  return gated("vorx_dir_add", args, [&] {
    if (!valid_name(name, namelen) || cver < 0 || cino <= 0) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      Directory& dir = call.data().dir;
      std::string key = name_of(name, namelen);
      auto found = dir.find(key);
      // Only a live record at cver conflicts: for a history {3: entry, 7: removal}, an add at cver
      // 8 succeeds and writes a new record at 8.
      if (found != dir.end() && live_at(found->second, cver) != nullptr) return VORX_EEXIST;
      // change() is asked before the map is touched, so when it fails the directory stays as it
      // was.
      int rc = call.change();
      if (rc == VORX_OK) dir[key][cver] = DirEntry{type, cino, false};
      return rc;
    });
  });
}

int vorx_dir_lookup(VORX_INODE_REC* rec, VORX_TXN* txn, const char* name, int32_t namelen,
                    int32_t ver, int32_t* out1, int32_t* out2, int32_t* out3, int32_t* cino) {
  std::string args = journal_data("name", name, "namelen", namelen) +
                     journal_args(" ver=%d cino=%d", ver, cino ? *cino : INT32_MIN);
  return gated("vorx_dir_lookup", args, [&] {
    if (!outputs(out1, out2, out3, cino)) return VORX_EINVAL;
    if (!valid_name(name, namelen)) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      const Directory& dir = call.data().dir;
      auto found = dir.find(name_of(name, namelen));
      const Record* entry = found == dir.end() ? nullptr : live_at(found->second, ver);
      // *cino is an input as well: a nonzero value requires the entry to name that child, while 0
      // accepts any child. On success out2 receives the version of the record seen, and out3 the
      // newest version recorded for the name, which may be a removal.
      if (entry == nullptr || (*cino != 0 && *cino != entry->second.cino)) return VORX_ENOENT;
      *out1 = entry->second.type;
      *out2 = entry->first;
      *out3 = found->second.rbegin()->first;
      *cino = entry->second.cino;
      return VORX_OK;
    });
  });
}

int vorx_dir_purge(VORX_INODE_REC* rec, VORX_TXN* txn, const char* name, int32_t namelen,
                   int32_t cver) {
  std::string args =
      journal_data("name", name, "namelen", namelen) + journal_args(" cver=%d", cver);
  return gated("vorx_dir_purge", args, [&] {
    if (!valid_name(name, namelen)) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      Directory& dir = call.data().dir;
      auto found = dir.find(name_of(name, namelen));
      if (found == dir.end()) return VORX_ENOENT;
      History& history = found->second;
      // Only records strictly before cver are passed: with records at 3, 5 and 7 and a cver of 7,
      // the ones at 3 and 5 go.
      return erase_inner_entries(call, dir, found, history.begin(), history.lower_bound(cver));
    });
  });
}

int vorx_dir_del(VORX_INODE_REC* rec, VORX_TXN* txn, const char* name, int32_t namelen, int32_t ver,
                 int32_t cino) {
  std::string args =
      journal_data("name", name, "namelen", namelen) + journal_args(" ver=%d cino=%d", ver, cino);
  return gated("vorx_dir_del", args, [&] {
    // A negative version is rejected here because the removal record is keyed by ver.
    if (!valid_name(name, namelen) || ver < 0) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      Directory& dir = call.data().dir;
      auto found = dir.find(name_of(name, namelen));
      const Record* entry = found == dir.end() ? nullptr : live_at(found->second, ver);
      if (entry == nullptr || (cino != 0 && cino != entry->second.cino)) return VORX_ENOENT;
      int rc = call.change();
      // The removal is a new record at ver, and the older records are kept, so lookups at earlier
      // versions still see the entry.
      if (rc == VORX_OK) found->second[ver] = DirEntry{0, 0, true};
      return rc;
    });
  });
}

int vorx_dir_rename(VORX_INODE_REC* rec, VORX_TXN* txn, const char* oldname, int32_t oldlen,
                    const char* newname, int32_t newlen, int32_t overwrite) {
  std::string args = journal_data("old", oldname, "oldlen", oldlen) + " " +
                     journal_data("new", newname, "newlen", newlen) +
                     journal_args(" overwrite=%d", overwrite);
  return gated("vorx_dir_rename", args, [&] {
    if (!valid_name(oldname, oldlen) || !valid_name(newname, newlen)) return VORX_EINVAL;
    return with_inode_txn(rec, txn, [&](InodeCall& call) {
      Directory& dir = call.data().dir;
      std::string from = name_of(oldname, oldlen), to = name_of(newname, newlen);
      auto source = dir.find(from);
      // Rename checks the newest state of each name, not a version; renaming a name onto itself
      // answers VORX_OK without asking change().
      if (source == dir.end() || live_now(source->second) == nullptr) return VORX_ENOENT;
      if (from == to) return VORX_OK;
      auto target = dir.find(to);
      if (target != dir.end() && live_now(target->second) != nullptr && !overwrite)
        return VORX_EEXIST;
      int rc = call.change();
      if (rc != VORX_OK) return rc;
      // The whole history moves under the new name; with overwrite, any existing history of the
      // target, older versions included, is replaced outright.
      History moved = std::move(source->second);
      dir.erase(source);
      dir[to] = std::move(moved);
      return VORX_OK;
    });
  });
}

int vorx_dir_walk(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t ver, VORX_CURSOR** cursor,
                  int32_t* out1, int32_t* out2, char* namebuf, int32_t* namelen, int32_t* out3,
                  int32_t* out4) {
  const StepOutputs out{out1, out2, namebuf, namelen, out3, out4};
  return gated("vorx_dir_walk", journal_args("ver=%d", ver), [&] {
    // An empty start key makes the walk begin at the first name in byte order.
    return start_walk("vorx_dir_walk", rec, txn, ver, cursor, out, std::string(), false);
  });
}

int vorx_dir_walk_v2(VORX_INODE_REC* rec, VORX_TXN* txn, int32_t ver, VORX_CURSOR** cursor,
                     int32_t* out1, int32_t* out2, char* namebuf, int32_t* namelen, int32_t* out3,
                     int32_t* out4, const char* cookie_name, int32_t cookie_namelen,
                     int32_t cookie_int) {
  const StepOutputs out{out1, out2, namebuf, namelen, out3, out4};
  std::string args = journal_args("ver=%d ", ver) +
                     journal_data("cookie", cookie_name, "cookielen", cookie_namelen) +
                     journal_args(" cookieint=%d", cookie_int);
  return gated("vorx_dir_walk_v2", args, [&] {
    // Without a cookie the walk begins at the first name; with one, a nonzero cookie_int resumes
    // after the cookie name and zero starts at it.
    if (cookie_name == nullptr)
      return start_walk("vorx_dir_walk_v2", rec, txn, ver, cursor, out, std::string(), false);
    if (cookie_namelen < 0) return VORX_EINVAL;
    return start_walk("vorx_dir_walk_v2", rec, txn, ver, cursor, out,
                      std::string(cookie_name, cookie_namelen), cookie_int != 0);
  });
}

int vorx_dir_next(VORX_INODE_REC* rec, VORX_CURSOR* cursor, int32_t ver, int32_t* out1,
                  int32_t* out2, char* namebuf, int32_t* namelen, int32_t* out3, int32_t* out4) {
  const StepOutputs out{out1, out2, namebuf, namelen, out3, out4};
  return gated("vorx_dir_next", journal_args("ver=%d", ver), [&] {
    if (!out.all()) return VORX_EINVAL;
    return step_inode_walk<DirWalk>(rec, cursor, WalkKind::dir,
                                    [&](DirWalk& walk, InodeData& data) {
                                      out.answer("vorx_dir_next", walk.next(data.dir, ver), ver);
                                      return VORX_OK;
                                    });
  });
}

int vorx_dir_done(VORX_INODE_REC* rec, VORX_CURSOR* cursor) {
  return gated("vorx_dir_done", "", [&] { return end_inode_walk(rec, cursor, WalkKind::dir); });
}

}  // extern "C"
