// Sinfo records: a database of records keyed by sino, with walks over them.
#include <cinttypes>

#include "call_gate.h"
#include "named_db.h"
#include "vorx64.h"

namespace vorx64 {

// The value stored per sino; set writes all four fields at once.
struct SinfoRecord {
  int64_t ino;
  int32_t method;
  int32_t sgen;
  int64_t stime;
};

// Records keyed by sino; set and purge both go through change_record, set with a value and purge
// with an empty optional.
struct SinfoDb {
  Records<int64_t, SinfoRecord> records;
};

}  // namespace vorx64

using namespace vorx64;

namespace {

using SinfoState = DbBlockState<SinfoDb>;
using SinfoCall = DbCall<SinfoState>;
constexpr BlockKind kSinfo = BlockKind::sinfo;

// A walk over the records of the database its block had open when it began, in the
// transaction it began in.
struct SinfoWalk : MapCursor<int64_t> {
  // db is the database owner held open at this moment, and txn is the handle number of the
  // transaction the walk began in, checked for liveness on each next.
  SinfoWalk(std::shared_ptr<SinfoState> owner, int64_t start, uint64_t txn)
      : MapCursor(WalkKind::sinfo, owner, start), db(owner->db), txn(txn) {}

  // The next record, or null at the end.
  const std::pair<const int64_t, std::shared_ptr<Slot<SinfoRecord>>>* next() {
    // Slots without a value are passed over, so a walk answers only records that hold one.
    auto it = step(db->records, [](int64_t, const std::shared_ptr<Slot<SinfoRecord>>& slot) {
      return slot->value.has_value();
    });
    // Returns a pointer into the map, not a copy, or null at the map's end.
    return it == db->records.end() ? nullptr : &*it;
  }

  const std::shared_ptr<SinfoDb> db;
  const uint64_t txn;
};

// Copies one record to the four outputs; every caller has checked them for null first.
void put(const SinfoRecord& r, int64_t* ino, int32_t* method, int32_t* sgen, int64_t* stime) {
  *ino = r.ino;
  *method = r.method;
  *sgen = r.sgen;
  *stime = r.stime;
}

// The opened block rec, or null. REQUIRES: library mutex held.
std::shared_ptr<SinfoState> find_opened(const VORX_SINFO_REC* rec) {
  // A block of another kind, one never opened, or one whose db is closed all yield null, which
  // both callers turn into VORX_EBADBLOCK.
  auto state = library().blocks.find_as<SinfoState>(rec, kSinfo);
  return state != nullptr && state->db != nullptr ? state : nullptr;
}

}  // namespace

extern "C" {

int vorx_sinfo_create(VORX_SINFO_REC* rec, VORX_ENV* env) {
  return gated("vorx_sinfo_create", "", [&] {
    std::lock_guard<std::mutex> lock(library().mutex);
    return create_db_block(rec, kSinfo, env, std::make_shared<SinfoState>());
  });
}

int vorx_sinfo_open(VORX_SINFO_REC* rec, const char* dbfile, int32_t init) {
  return gated("vorx_sinfo_open",
               journal_args("dbfile=%s init=%d", dbfile ? dbfile : "(null)", init), [&] {
                 std::lock_guard<std::mutex> lock(library().mutex);
                 return open_db_block(rec, kSinfo, &Store::sinfo_dbs, dbfile, init);
               });
}

int vorx_sinfo_close(VORX_SINFO_REC* rec) {
  return gated("vorx_sinfo_close", "", [&] {
    std::lock_guard<std::mutex> lock(library().mutex);
    return close_db_block(rec, kSinfo);
  });
}

int vorx_sinfo_set(VORX_SINFO_REC* rec, VORX_TXN* txn, int64_t sino, int64_t ino, int32_t method,
                   int32_t sgen, int64_t stime) {
  return gated("vorx_sinfo_set",
               journal_args("sino=%" PRId64 " ino=%" PRId64 " method=%d sgen=%d stime=%" PRId64,
                            sino, ino, method, sgen, stime),
               [&] {
                 return with_open_db<SinfoState>(rec, kSinfo, txn, [&](SinfoCall& call) {
                   return change_record(*call.live, call.db().records, sino,
                                        std::optional<SinfoRecord>({ino, method, sgen, stime}));
                 });
               });
}

int vorx_sinfo_get(VORX_SINFO_REC* rec, VORX_TXN* txn, int64_t sino, int64_t* ino,
                   int32_t* method, int32_t* sgen, int64_t* stime) {
  return gated("vorx_sinfo_get", journal_args("sino=%" PRId64, sino), [&] {
    // The outputs are checked before the block or transaction, so a null output gives VORX_EINVAL
    // even on a closed block.
    if (ino == nullptr || method == nullptr || sgen == nullptr || stime == nullptr)
      return VORX_EINVAL;
    return with_open_db<SinfoState>(rec, kSinfo, txn, [&](SinfoCall& call) {
      const SinfoRecord* found = find_record(call.db().records, sino);
      // On VORX_ENOENT the outputs keep whatever the caller had in them.
      if (found == nullptr) return VORX_ENOENT;
      put(*found, ino, method, sgen, stime);
      return VORX_OK;
    });
  });
}

int vorx_sinfo_purge(VORX_SINFO_REC* rec, VORX_TXN* txn, int64_t sino) {
  return gated("vorx_sinfo_purge", journal_args("sino=%" PRId64, sino), [&] {
    return with_open_db<SinfoState>(rec, kSinfo, txn, [&](SinfoCall& call) {
      // A sino with no record is refused before change_record, so purging the same sino twice
      // answers VORX_ENOENT the second time.
      if (find_record(call.db().records, sino) == nullptr) return VORX_ENOENT;
      return change_record(*call.live, call.db().records, sino, std::optional<SinfoRecord>());
    });
  });
}

int vorx_sinfo_list(VORX_SINFO_REC* rec, VORX_TXN* txn, VORX_CURSOR** cursor, int64_t* sino,
                    int64_t* ino, int32_t* method, int32_t* sgen, int64_t* stime) {
  // *sino is read for the journal only when sino is non-null; the null check proper comes inside
  // the gated body.
  return gated("vorx_sinfo_list", journal_args("sino=%" PRId64, sino ? *sino : 0), [&] {
    if (cursor == nullptr || sino == nullptr || ino == nullptr || method == nullptr ||
        sgen == nullptr || stime == nullptr)
      return VORX_EINVAL;
    return with_open_db<SinfoState>(rec, kSinfo, txn, [&](SinfoCall& call) {
      // *sino is the starting key of the walk, and call.live->handle records which transaction the
      // walk belongs to.
      auto walk = std::make_shared<SinfoWalk>(call.state, *sino, call.live->handle);
      auto found = walk->next();
      // When the first step finds nothing, no cursor is opened and *cursor and *sino are left
      // untouched; the walk is freed with its last shared_ptr.
      if (found == nullptr) return VORX_ENOENT;
      *cursor = open_cursor(std::move(walk));
      *sino = found->first;
      // *sino becomes the key actually found, so the caller can tell it apart from the key it
      // started at.
      put(*found->second->value, ino, method, sgen, stime);
      return VORX_OK;
    });
  });
}

int vorx_sinfo_next(VORX_SINFO_REC* rec, VORX_CURSOR* cursor, int64_t* sino, int64_t* ino,
                    int32_t* method, int32_t* sgen, int64_t* stime) {
  return gated("vorx_sinfo_next", "", [&] {
    if (sino == nullptr || ino == nullptr || method == nullptr || sgen == nullptr ||
        stime == nullptr)
      return VORX_EINVAL;
    auto& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    // Unlike the other record calls, next takes the mutex and checks the block itself, then
    // requires the cursor to be a sinfo walk of this same block state.
    auto state = find_opened(rec);
    if (state == nullptr) return VORX_EBADBLOCK;
    auto walk = find_cursor_as<SinfoWalk>(cursor, WalkKind::sinfo, state);
    if (walk == nullptr) return VORX_EBADCURSOR;
    // The walk's transaction must still be live; once it is committed or aborted, next answers
    // VORX_EBADTXN and the cursor stays open until vorx_sinfo_end.
    if (lib.txns.find(as_pointer<void>(walk->txn)) == nullptr) return VORX_EBADTXN;
    auto found = walk->next();
    // At the end next answers VORX_ENOENT, and the cursor still has to be ended.
    if (found == nullptr) return VORX_ENOENT;
    *sino = found->first;
    put(*found->second->value, ino, method, sgen, stime);
    return VORX_OK;
  });
}

int vorx_sinfo_end(VORX_SINFO_REC* rec, VORX_CURSOR* cursor) {
  return gated("vorx_sinfo_end", "", [&] {
    std::lock_guard<std::mutex> lock(library().mutex);
    auto state = find_opened(rec);
    // A closed block gives VORX_EBADBLOCK before the cursor is looked at.
    return state == nullptr ? VORX_EBADBLOCK : end_cursor(cursor, WalkKind::sinfo, state);
  });
}

int vorx_sinfo_remove(VORX_ENV* env, const char* dbfile) {
  return gated("vorx_sinfo_remove", journal_args("dbfile=%s", dbfile ? dbfile : "(null)"), [&] {
    std::lock_guard<std::mutex> lock(library().mutex);
    return remove_db(env, &Store::sinfo_dbs, dbfile);
  });
}

}  // extern "C"
