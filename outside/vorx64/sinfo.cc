// Sinfo records: a database of records keyed by sino, with walks over them.
#include <cinttypes>

#include "call_gate.h"
#include "named_db.h"
#include "vorx64.h"

namespace vorx64 {

struct SinfoRecord {
  int64_t ino;
  int32_t method;
  int32_t sgen;
  int64_t stime;
};

struct SinfoDb {
  std::map<int64_t, SinfoRecord> records;
};

// A walk: the record it stands on, in the database of its block and the
// transaction it was started in.
struct SinfoCursor : Cursor {
  std::shared_ptr<SinfoDb> db;
  uint64_t txn = 0;
  int64_t last = 0;
};

}  // namespace vorx64

using namespace vorx64;

namespace {

using SinfoState = DbBlockState<SinfoDb>;
constexpr BlockKind kSinfo = BlockKind::sinfo;

void put(const SinfoRecord& r, int64_t* ino, int32_t* method, int32_t* sgen, int64_t* stime) {
  *ino = r.ino;
  *method = r.method;
  *sgen = r.sgen;
  *stime = r.stime;
}

// The walk cursor of rec's block. REQUIRES: library mutex held.
int find_walk(const VORX_SINFO_REC* rec, const VORX_CURSOR* cursor,
              std::shared_ptr<SinfoCursor>* walk) {
  auto& lib = library();
  auto state = lib.blocks.find_as<SinfoState>(rec, kSinfo);
  if (state == nullptr || state->db == nullptr) return VORX_EBADBLOCK;
  auto found = std::dynamic_pointer_cast<SinfoCursor>(lib.cursors.find(cursor));
  if (found == nullptr || found->owner_block != rec || found->db != state->db)
    return VORX_EBADCURSOR;
  *walk = std::move(found);
  return VORX_OK;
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
                 std::lock_guard<std::mutex> lock(library().mutex);
                 std::shared_ptr<SinfoState> state;
                 std::shared_ptr<Txn> live;
                 int rc = find_open(rec, kSinfo, txn, &state, &live);
                 if (rc != VORX_OK) return rc;
                 change_record(*live, state->db, &SinfoDb::records, sino,
                               std::optional<SinfoRecord>({ino, method, sgen, stime}));
                 return VORX_OK;
               });
}

int vorx_sinfo_get(VORX_SINFO_REC* rec, VORX_TXN* txn, int64_t sino, int64_t* ino,
                   int32_t* method, int32_t* sgen, int64_t* stime) {
  return gated("vorx_sinfo_get", journal_args("sino=%" PRId64, sino), [&] {
    if (ino == nullptr || method == nullptr || sgen == nullptr || stime == nullptr)
      return VORX_EINVAL;
    std::lock_guard<std::mutex> lock(library().mutex);
    std::shared_ptr<SinfoState> state;
    std::shared_ptr<Txn> live;
    int rc = find_open(rec, kSinfo, txn, &state, &live);
    if (rc != VORX_OK) return rc;
    auto it = state->db->records.find(sino);
    if (it == state->db->records.end()) return VORX_ENOENT;
    put(it->second, ino, method, sgen, stime);
    return VORX_OK;
  });
}

int vorx_sinfo_purge(VORX_SINFO_REC* rec, VORX_TXN* txn, int64_t sino) {
  return gated("vorx_sinfo_purge", journal_args("sino=%" PRId64, sino), [&] {
    std::lock_guard<std::mutex> lock(library().mutex);
    std::shared_ptr<SinfoState> state;
    std::shared_ptr<Txn> live;
    int rc = find_open(rec, kSinfo, txn, &state, &live);
    if (rc != VORX_OK) return rc;
    if (state->db->records.count(sino) == 0) return VORX_ENOENT;
    change_record(*live, state->db, &SinfoDb::records, sino, std::optional<SinfoRecord>());
    return VORX_OK;
  });
}

int vorx_sinfo_list(VORX_SINFO_REC* rec, VORX_TXN* txn, VORX_CURSOR** cursor, int64_t* sino,
                    int64_t* ino, int32_t* method, int32_t* sgen, int64_t* stime) {
  return gated("vorx_sinfo_list", journal_args("sino=%" PRId64, sino ? *sino : 0), [&] {
    if (cursor == nullptr || sino == nullptr || ino == nullptr || method == nullptr ||
        sgen == nullptr || stime == nullptr)
      return VORX_EINVAL;
    auto& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    std::shared_ptr<SinfoState> state;
    std::shared_ptr<Txn> live;
    int rc = find_open(rec, kSinfo, txn, &state, &live);
    if (rc != VORX_OK) return rc;
    auto it = state->db->records.lower_bound(*sino);
    if (it == state->db->records.end()) return VORX_ENOENT;
    auto walk = std::make_shared<SinfoCursor>();
    walk->owner_block = rec;
    walk->db = state->db;
    walk->txn = live->handle;
    walk->last = it->first;
    *cursor = as_pointer<VORX_CURSOR>(lib.cursors.add(std::move(walk)));
    *sino = it->first;
    put(it->second, ino, method, sgen, stime);
    return VORX_OK;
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
    std::shared_ptr<SinfoCursor> walk;
    int rc = find_walk(rec, cursor, &walk);
    if (rc != VORX_OK) return rc;
    if (lib.txns.find(as_pointer<void>(walk->txn)) == nullptr) return VORX_EBADTXN;
    auto it = walk->db->records.upper_bound(walk->last);
    if (it == walk->db->records.end()) return VORX_ENOENT;
    walk->last = it->first;
    *sino = it->first;
    put(it->second, ino, method, sgen, stime);
    return VORX_OK;
  });
}

int vorx_sinfo_end(VORX_SINFO_REC* rec, VORX_CURSOR* cursor) {
  return gated("vorx_sinfo_end", "", [&] {
    auto& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    std::shared_ptr<SinfoCursor> walk;
    int rc = find_walk(rec, cursor, &walk);
    if (rc == VORX_OK) lib.cursors.remove(cursor);
    return rc;
  });
}

int vorx_sinfo_remove(VORX_ENV* env, const char* dbfile) {
  return gated("vorx_sinfo_remove", journal_args("dbfile=%s", dbfile ? dbfile : "(null)"), [&] {
    std::lock_guard<std::mutex> lock(library().mutex);
    return remove_db(env, &Store::sinfo_dbs, dbfile);
  });
}

}  // extern "C"
