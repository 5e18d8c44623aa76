// Dfile records: a table of data-file entries indexed by data-file number.
#include <cinttypes>

#include "call_gate.h"
#include "named_db.h"
#include "vorx64.h"

namespace vorx64 {

// One data-file entry, stored whole by vorx_dfile_set and returned field by field by
// vorx_dfile_get.
struct DfileEntry {
  int32_t ver;
  int32_t over;
  int64_t coff;
  int64_t ooff;
  int64_t used;
};

struct DfileTable {
  Records<int32_t, DfileEntry> entries;
};

}  // namespace vorx64

using namespace vorx64;

namespace {

// The largest nfiles that vorx_dfile_create accepts; the range is 1 through 1,048,576.
constexpr int32_t kMaxFiles = 1 << 20;
constexpr BlockKind kDfile = BlockKind::dfile;

// A dfile block knows how many entries its caller's table has.
struct DfileState : DbBlockState<DfileTable> {
  // Set by vorx_dfile_create; every get and set rejects a dindex outside 0 through nfiles - 1.
  int32_t nfiles = 0;
};
using DfileCall = DbCall<DfileState>;

}  // namespace

extern "C" {

int vorx_dfile_create(VORX_DFILE_REC* rec, VORX_ENV* env, int32_t nfiles) {
  return gated("vorx_dfile_create", journal_args("nfiles=%d", nfiles), [&] {
    // The count is checked before the library mutex is taken, so a bad count answers VORX_EINVAL
    // without creating a block.
    if (nfiles < 1 || nfiles > kMaxFiles) return VORX_EINVAL;
    std::lock_guard<std::mutex> lock(library().mutex);
    auto state = std::make_shared<DfileState>();
    state->nfiles = nfiles;
    return create_db_block(rec, kDfile, env, std::move(state));
  });
}

int vorx_dfile_open(VORX_DFILE_REC* rec, const char* dbfile, int32_t init) {
  return gated("vorx_dfile_open",
               journal_args("dbfile=%s init=%d", dbfile ? dbfile : "(null)", init), [&] {
                 std::lock_guard<std::mutex> lock(library().mutex);
                 return open_db_block(rec, kDfile, &Store::dfile_tables, dbfile, init);
               });
}

int vorx_dfile_close(VORX_DFILE_REC* rec) {
  return gated("vorx_dfile_close", "", [&] {
    std::lock_guard<std::mutex> lock(library().mutex);
    return close_db_block(rec, kDfile);
  });
}

int vorx_dfile_get(VORX_DFILE_REC* rec, VORX_TXN* txn, int32_t dindex, int32_t* ver,
                   int32_t* over, int64_t* coff, int64_t* ooff, int64_t* used, int32_t flags) {
  return gated("vorx_dfile_get", journal_args("dindex=%d flags=%d", dindex, flags), [&] {
    // All five outputs must be given and flags must be 0; otherwise VORX_EINVAL is answered before
    // the block is looked at.
    if (ver == nullptr || over == nullptr || coff == nullptr || ooff == nullptr ||
        used == nullptr || flags != 0)
      return VORX_EINVAL;
    return with_open_db<DfileState>(rec, kDfile, txn, [&](DfileCall& call) {
      // The range check comes before the lookup, so an index past nfiles answers VORX_EINVAL while
      // an index in range that was never set answers VORX_ENOENT.
      if (dindex < 0 || dindex >= call.state->nfiles) return VORX_EINVAL;
      const DfileEntry* found = find_record(call.db().entries, dindex);
      if (found == nullptr) return VORX_ENOENT;
      *ver = found->ver;
      *over = found->over;
      *coff = found->coff;
      *ooff = found->ooff;
      *used = found->used;
      return VORX_OK;
    });
  });
}

int vorx_dfile_set(VORX_DFILE_REC* rec, VORX_TXN* txn, int32_t dindex, int32_t ver, int32_t over,
                   int64_t coff, int64_t ooff, int64_t used) {
  return gated("vorx_dfile_set",
               journal_args("dindex=%d ver=%d over=%d coff=%" PRId64 " ooff=%" PRId64
                            " used=%" PRId64,
                            dindex, ver, over, coff, ooff, used),
               [&] {
                 return with_open_db<DfileState>(rec, kDfile, txn, [&](DfileCall& call) {
                   if (dindex < 0 || dindex >= call.state->nfiles) return VORX_EINVAL;
                   // An engaged optional stores the entry for dindex, replacing any entry already
                   // there.
                   return change_record(*call.live, call.db().entries, dindex,
                                        std::optional<DfileEntry>({ver, over, coff, ooff, used}));
                 });
               });
}

int vorx_dfile_remove(VORX_ENV* env, const char* dbfile) {
  return gated("vorx_dfile_remove", journal_args("dbfile=%s", dbfile ? dbfile : "(null)"), [&] {
    std::lock_guard<std::mutex> lock(library().mutex);
    // The library mutex is held across the removal, as it is for create, open and close.
    return remove_db(env, &Store::dfile_tables, dbfile);
  });
}

}  // extern "C"
