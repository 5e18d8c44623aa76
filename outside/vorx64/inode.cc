// Inode records: open and close, initialise, check, usage counters and quotas.
#include <cinttypes>

#include "call_gate.h"
#include "inode_state.h"
#include "vorx64.h"

using namespace vorx64;

namespace vorx64 {

// Looks rec up among the open blocks as an inode. It answers VORX_EBADBLOCK when rec isn't open as
// one, and VORX_ENOTINIT when need_init asks for an initialised inode and it isn't. *out is
// written only on VORX_OK.
int find_inode(const VORX_INODE_REC* rec, bool need_init, std::shared_ptr<InodeState>* out) {
  auto state = library().blocks.find_as<InodeState>(rec, BlockKind::inode);
  if (state == nullptr) return VORX_EBADBLOCK;
  if (need_init && !state->entry->initialised) return VORX_ENOTINIT;
  *out = std::move(state);
  return VORX_OK;
}

// The checks run in a fixed order, so the first failure decides the code. An unopened record gives
// VORX_EBADBLOCK, then a transaction that is unknown or of another store gives VORX_EBADTXN, and
// only after both an uninitialised inode gives VORX_ENOTINIT.
int find_inode_in_txn(const VORX_INODE_REC* rec, const VORX_TXN* txn,
                      std::shared_ptr<InodeState>* state, std::shared_ptr<Txn>* live) {
  int rc = find_inode(rec, false, state);
  if (rc == VORX_OK) rc = find_txn(txn, (*state)->store, live);
  if (rc == VORX_OK && !(*state)->entry->initialised) rc = VORX_ENOTINIT;
  return rc;
}

}  // namespace vorx64

namespace {

// Shared by both init calls. It changes the entry outside any transaction, so it refuses with
// VORX_EBUSY an entry that a live transaction has claimed, because that transaction's abort would
// put its saved data back over the fresh state.
int init_inode(VORX_INODE_REC* rec, int32_t ver, bool misc) {
  auto& lib = library();
  std::lock_guard<std::mutex> lock(lib.mutex);
  std::shared_ptr<InodeState> state;
  int rc = find_inode(rec, false, &state);
  if (rc != VORX_OK) return rc;
  // Checked after the lookup, so a bad record with a negative ver still answers VORX_EBADBLOCK.
  if (ver < 0) return VORX_EINVAL;
  InodeEntry& entry = *state->entry;
  if (entry.owner_txn != 0) return VORX_EBUSY;
  entry.initialised = true;
  entry.misc = misc;
  entry.version = ver;
  // Resets every counter, quota, map and entry, also when the inode was initialised before.
  entry.data = InodeData();
  return VORX_OK;
}

// One usage delta and the quota that limits it (-1 for none).
struct Delta {
  // Index of the usage counter that the amount is added to.
  Counter usage;
  // Index of the quota counter that limits it, or -1 when nothing does.
  int quota;
  int64_t amount;
};

// The usage of entry after deltas, or the code that refuses them.
int apply_deltas(const InodeEntry& entry, const Delta (&deltas)[6], Usage* after) {
  *after = entry.data.usage;
  // Works on a copy of the usage, so a refused delta leaves the entry as it was. The caller writes
  // the copy back only when all six deltas pass.
  for (const Delta& d : deltas) {
    int64_t sum;
    // A sum beyond the range of int64_t answers VORX_EOVERFLOW rather than wrapping.
    if (__builtin_add_overflow(after->v[d.usage], d.amount, &sum)) return VORX_EOVERFLOW;
    // Only increases are held to the quota, and a quota of 0 means no limit. With usage 90 and
    // quota 100, +10 gives 100 and passes, while +11 gives 101 and answers VORX_EDQUOT; with quota
    // 0 both pass.
    if (d.quota >= 0 && d.amount > 0) {
      int64_t limit = after->v[d.quota];
      if (limit > 0 && sum > limit) return VORX_EDQUOT;
    }
    after->v[d.usage] = sum;
  }
  return VORX_OK;
}

}  // namespace

extern "C" {

int vorx_inode_open(VORX_INODE_REC* rec, VORX_ITAB_REC* itab, VORX_INODE_REC* setnode,
                    int32_t ino) {
  return gated(
      "vorx_inode_open", journal_args("setnode=%s ino=%d", setnode ? "rec" : "null", ino), [&] {
        if (rec == nullptr) return VORX_EINVAL;
        auto& lib = library();
        std::lock_guard<std::mutex> lock(lib.mutex);
        lib.blocks.detach(rec, BlockKind::inode);  // a record opened again drops its old state
        // The old state was dropped before any check, so an open that fails from here on still
        // leaves rec closed.
        auto table = lib.blocks.find_as<ItabState>(itab, BlockKind::itab);
        if (table == nullptr) return VORX_EBADBLOCK;
        if (ino <= 0) return VORX_EINVAL;
        std::shared_ptr<InodeState> set;
        if (setnode != nullptr) {
          // The set node must be a different record already open as an inode, initialised or not,
          // and it must be in the same store as the table.
          if (setnode == rec || find_inode(setnode, false, &set) != VORX_OK) return VORX_EBADBLOCK;
          if (set->store != table->store) return VORX_EINVAL;
        }
        // operator[] makes the slot on first use, so opening an ino that was never used creates a
        // fresh uninitialised entry, which every later open of that ino shares.
        auto& entry = table->table->inodes[ino];
        if (entry == nullptr) entry = std::make_shared<InodeEntry>();
        if (set != nullptr && set->entry == entry)
          return VORX_EINVAL;  // an inode can't be its own set node
        auto state = std::make_shared<InodeState>();
        state->store = table->store;
        state->ino = ino;
        state->entry = entry;
        // Only the set node's entry is kept, so closing or reopening the set node's record later
        // doesn't cut this inode's usage off from it.
        if (set != nullptr) state->setnode = set->entry;
        lib.blocks.attach(rec, BlockKind::inode, std::move(state));
        return VORX_OK;
      });
}

int vorx_inode_close(VORX_INODE_REC* rec) {
  return gated("vorx_inode_close", "", [&] {
    auto& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    // Closing a record that isn't open as an inode answers VORX_EBADBLOCK.
    return lib.blocks.detach(rec, BlockKind::inode) ? VORX_OK : VORX_EBADBLOCK;
  });
}

// Differs from vorx_misc_inode_init only in leaving misc false.
int vorx_inode_init(VORX_INODE_REC* rec, int32_t ver) {
  return gated("vorx_inode_init", journal_args("ver=%d", ver),
               [&] { return init_inode(rec, ver, false); });
}

int vorx_misc_inode_init(VORX_INODE_REC* rec, int32_t ver) {
  return gated("vorx_misc_inode_init", journal_args("ver=%d", ver),
               [&] { return init_inode(rec, ver, true); });
}

int vorx_inode_chk(VORX_INODE_REC* rec) {
  return gated("vorx_inode_chk", "", [&] {
    auto& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    std::shared_ptr<InodeState> state;
    int rc = find_inode(rec, true, &state);
    if (rc != VORX_OK) return rc;
    const Usage& u = state->entry->data.usage;
    // Every usage counter, then every quota, must be non-negative; the first negative one found
    // answers VORX_ECORRUPT.
    for (Counter c : {kFsCurrentU, kFsTotalU, kStCurrentU, kStTotalU, kFilesCurrent, kFilesTotal})
      if (u.v[c] < 0) return VORX_ECORRUPT;
    for (Counter c : {kFsCurrentQ, kFsTotalQ, kStCurrentQ, kStTotalQ})
      if (u.v[c] < 0) return VORX_ECORRUPT;
    return VORX_OK;
  });
}

int vorx_inode_usage_set(VORX_INODE_REC* rec, VORX_TXN* txn, int64_t fscurrentq, int64_t fscurrentu,
                         int64_t fstotalq, int64_t fstotalu, int64_t stcurrentq, int64_t stcurrentu,
                         int64_t sttotalq, int64_t sttotalu, int64_t filescurrent,
                         int64_t filestotal) {
  // Listed in Counter order, so values[c] lands on counter c in the copy loop below.
  const int64_t values[kCounters] = {fscurrentq, fscurrentu, fstotalq, fstotalu,     stcurrentq,
                                     stcurrentu, sttotalq,   sttotalu, filescurrent, filestotal};
  std::string args;
  // Journals the ten values separated by spaces, with no space before the first.
  for (int64_t v : values) args += journal_args("%s%" PRId64, args.empty() ? "" : " ", v);
  return gated("vorx_inode_usage_set", args, [&] {
    auto& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    std::shared_ptr<InodeState> state;
    std::shared_ptr<Txn> live;
    int rc = find_inode_in_txn(rec, txn, &state, &live);
    // The claim comes before the write, so an abort of txn restores the previous values.
    if (rc == VORX_OK) rc = claim(*live, state->entry);
    if (rc != VORX_OK) return rc;
    // Quotas are overwritten along with the usage counters.
    for (int c = 0; c < kCounters; c++) state->entry->data.usage.v[c] = values[c];
    return VORX_OK;
  });
}

int vorx_inode_usage_get(VORX_INODE_REC* rec, VORX_TXN* txn, int64_t* fscurrentq,
                         int64_t* fscurrentu, int64_t* fstotalq, int64_t* fstotalu,
                         int64_t* stcurrentq, int64_t* stcurrentu, int64_t* sttotalq,
                         int64_t* sttotalu, int64_t* filescurrent, int64_t* filestotal) {
  int64_t* outs[kCounters] = {fscurrentq, fscurrentu, fstotalq, fstotalu,     stcurrentq,
                              stcurrentu, sttotalq,   sttotalu, filescurrent, filestotal};
  return gated("vorx_inode_usage_get", "", [&] {
    // Every output is checked before the lock, so a null one answers VORX_EINVAL with nothing
    // written.
    for (int64_t* out : outs)
      if (out == nullptr) return VORX_EINVAL;
    auto& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    std::shared_ptr<InodeState> state;
    std::shared_ptr<Txn> live;
    int rc = find_inode_in_txn(rec, txn, &state, &live);
    // Reading claims nothing, so a claim held by another transaction doesn't block it. txn must
    // still be a live transaction of the inode's store.
    if (rc != VORX_OK) return rc;
    for (int c = 0; c < kCounters; c++) *outs[c] = state->entry->data.usage.v[c];
    return VORX_OK;
  });
}

int vorx_inode_usg(VORX_INODE_REC* rec, VORX_TXN* txn, int64_t fscurrentd, int64_t fstotald,
                   int64_t stcurrentd, int64_t sttotald, int64_t filescurrent, int64_t filestotal) {
  // The four space counters are limited by their matching quotas; the two file counters have no
  // quota (-1).
  const Delta deltas[6] = {{kFsCurrentU, kFsCurrentQ, fscurrentd}, {kFsTotalU, kFsTotalQ, fstotald},
                           {kStCurrentU, kStCurrentQ, stcurrentd}, {kStTotalU, kStTotalQ, sttotald},
                           {kFilesCurrent, -1, filescurrent},      {kFilesTotal, -1, filestotal}};
  std::string args =
      journal_args("%" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64,
                   fscurrentd, fstotald, stcurrentd, sttotald, filescurrent, filestotal);
  return gated("vorx_inode_usg", args, [&] {
    auto& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    std::shared_ptr<InodeState> state;
    std::shared_ptr<Txn> live;
    int rc = find_inode_in_txn(rec, txn, &state, &live);
    if (rc != VORX_OK) return rc;
    // The set node carries the sum of its members' usage: both change or neither.
    Usage own, set;
    // Every refusal comes before any claim or write. That covers overflow, quota and an
    // uninitialised set node (VORX_ENOTINIT).
    rc = apply_deltas(*state->entry, deltas, &own);
    if (rc == VORX_OK && state->setnode != nullptr)
      rc =
          state->setnode->initialised ? apply_deltas(*state->setnode, deltas, &set) : VORX_ENOTINIT;
    // Both records are claimed before either is written, so an abort restores both. A set node
    // held by another live transaction answers VORX_EBUSY.
    if (rc == VORX_OK) rc = claim(*live, state->entry);
    if (rc == VORX_OK && state->setnode != nullptr) rc = claim(*live, state->setnode);
    if (rc != VORX_OK) return rc;
    state->entry->data.usage = own;
    if (state->setnode != nullptr) state->setnode->data.usage = set;
    return VORX_OK;
  });
}

int vorx_inode_setquota(VORX_INODE_REC* rec, int64_t fscurrentq, int64_t fstotalq,
                        int64_t stcurrentq, int64_t sttotalq) {
  std::string args = journal_args("%" PRId64 " %" PRId64 " %" PRId64 " %" PRId64, fscurrentq,
                                  fstotalq, stcurrentq, sttotalq);
  return gated("vorx_inode_setquota", args, [&] {
    // Negative quotas are refused. 0 is allowed and means no limit to vorx_inode_usg.
    if (fscurrentq < 0 || fstotalq < 0 || stcurrentq < 0 || sttotalq < 0) return VORX_EINVAL;
    auto& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    std::shared_ptr<InodeState> state;
    int rc = find_inode(rec, true, &state);
    if (rc != VORX_OK) return rc;
    InodeEntry& entry = *state->entry;
    if (entry.owner_txn != 0) return VORX_EBUSY;  // an abort would put the old quotas back
    // Only the four quotas change; the usage counters stay as they are, even when they are above
    // the new limit.
    entry.data.usage.v[kFsCurrentQ] = fscurrentq;
    entry.data.usage.v[kFsTotalQ] = fstotalq;
    entry.data.usage.v[kStCurrentQ] = stcurrentq;
    entry.data.usage.v[kStTotalQ] = sttotalq;
    return VORX_OK;
  });
}

}  // extern "C"
