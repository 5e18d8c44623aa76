/*
 * Wraps one Berkeley DB transaction handle: begin stores it in bt_txn, and commit and abort clear
 * bt_txn before calling Berkeley DB, so the handle is never used twice and the destructor's abort
 * is a no-op after either.
 */
#include "tabrix/store/bdbtxn.h"

#include <cerrno>

#include "tabrix/log.h"
#include "tabrix/store/bdbenv.h"

namespace {
constexpr char kLogStem[] = "bdb";
}

BDBTxn::~BDBTxn() { abort(); }

int BDBTxn::begin(BDBEnv* env, uint32_t flags) {
  if (bt_txn != nullptr) {
    // A second begin would lose the running transaction and its locks.
    LOG_ERROR << "txn already begun";
    return EINVAL;
  }
  if (env == nullptr || !env->isOpen()) return kBdbNoHandle;
  int rc = env->txn_begin(nullptr, &bt_txn, flags);
  if (rc != 0) {
    // Reset so bt_txn stays null unless a transaction is running, keeping later begins allowed and
    // the destructor from aborting.
    bt_txn = nullptr;
    LOG_ERROR << "txn init failed rc " << rc;
  }
  return rc;
}

int BDBTxn::commit(uint32_t flags) {
  if (bt_txn == nullptr) {
    LOG_ERROR << "bt_txn is NULL";
    return kBdbNoHandle;
  }
  // Cleared first because Berkeley DB frees the handle whether commit succeeds or fails.
  DbTxn* txn = bt_txn;
  bt_txn = nullptr;
  int rc = txn->commit(flags);
  if (rc != 0) LOG_ERROR << "txn commit failed rc " << rc;
  return rc;
}

int BDBTxn::abort() {
  if (bt_txn == nullptr) return kBdbNoHandle;
  DbTxn* txn = bt_txn;
  bt_txn = nullptr;
  return txn->abort();
}
