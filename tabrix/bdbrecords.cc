// The record layer: one item or schema record read or written, in a transaction of its own
// or in the caller's.
#include <db_cxx.h>

#include "tabrix/bdbrequest.h"
#include "tabrix/json.h"
#include "tabrix/log.h"
#include "tabrix/resultcodes.h"
#include "tabrix/settings.h"
#include "tabrix/store/bdbenv.h"
#include "tabrix/store/bdbindex.h"
#include "tabrix/store/bdbobjtable.h"
#include "tabrix/store/bdbtxn.h"

namespace {

constexpr char kLogStem[] = "bdbrequest";

// A stored value parsed into an item map; false when it is not JSON.
bool parseStored(const QByteArray& value, QVariantMap* item) {
  QVariant parsed;
  // Qt's toMap() yields an empty map for JSON that is valid but not an object, so an array or a
  // number still returns true with {}.
  if (!parseJson(value, &parsed)) return false;
  *item = parsed.toMap();
  return true;
}

}  // namespace

// The environment is whichever one resolveEnv last stored in connTable, so a table must be
// resolved before any record call.
int BDBRequest::inTransaction(const std::function<int(BDBTxn*)>& work, CommitFailure commitFailure) {
  BDBEnv* env = connTable->botEnv();
  if (env == nullptr) {
    LOG_CRIT << "bot_env is null";
    return -1;
  }
  BDBTxn txn;
  int rc = txn.begin(env, 0);
  if (rc != 0) return rc;
  rc = work(&txn);
  if (rc != 0) {
    txn.abort();
    return rc;
  }
  rc = txn.commit(commitFlags);
  // With kLogged a failed commit still reports success; work has already returned 0 here.
  return commitFailure == CommitFailure::kReturned ? rc : kResultOk;
}

int BDBRequest::getDb(BDBIndex* db, const QByteArray& key, QVariantMap* item) {
  QByteArray value;
  int rc = inTransaction([&](BDBTxn* txn) {
    int rc = db->getBytes(txn, key, &value, 0);
    // DB_NOTFOUND and deadlocks get no ERROR line: the caller answers them, loadSchema by mapping
    // to 3 and by retryOnDeadlock.
    if (rc != 0 && rc != DB_NOTFOUND && rc != DB_LOCK_DEADLOCK) {
      LOG_ERROR << " rc " << rc << " " << "dbindex get failed for " << key;
    }
    return rc;
  });
  // The parse runs after the transaction committed, so a record that is not JSON still ends a
  // committed read.
  if (rc != 0) return rc;

  if (!parseStored(value, item)) {
    // parseStored writes item only on success, so clearing it keeps an earlier content from
    // reaching the caller.
    item->clear();
    LOG_ERROR << "parser error";
    return kResultNotDone;
  }
  return kResultOk;
}

int BDBRequest::readForWrite(BDBIndex* db, const QByteArray& key, BDBTxn* txn, const char* what,
                             QVariantMap* stored, bool* found) {
  // Cleared first so that a missing record returns 0 with {} and found false.
  stored->clear();
  *found = false;
  // The write lock is taken at the read, so a check and the write after it see one state.
  QByteArray value;
  int rc = db->getBytes(txn, key, &value, DB_RMW);
  if (rc == DB_NOTFOUND) return kResultOk;
  if (rc == DB_LOCK_DEADLOCK) return rc;
  if (rc != 0) {
    LOG_ERROR << " rc " << rc << " " << what << " get failed for " << key << " key size " << key.size();
    return rc;
  }
  if (!parseStored(value, stored)) {
    LOG_ERROR << "parser failed";
    return kResultNotDone;
  }
  *found = true;
  return kResultOk;
}

int BDBRequest::putDb(BDBIndex* db, const QByteArray& key, QVariantMap* item, const QVariantMap* expected,
                      bool returnOld, BDBTxn* txn) {
  QVariantMap stored;
  // A plain put reads nothing, so it takes no lock before its write.
  if (expected != nullptr || returnOld) {
    bool found = false;
    int rc = readForWrite(db, key, txn, "putDb", &stored, &found);
    if (rc != kResultOk) return rc;
  }
  if (expected != nullptr) {
    // Where no record exists, stored is {} and checkExpected judges the conditions against that.
    int rc = checkExpected(stored, *expected);
    if (rc != kResultOk) return rc;
  }

  // The whole item replaces the stored record; its attributes are not merged with the stored ones.
  int rc = db->putBytes(txn, key, toJson(*item), 0);
  if (rc != 0) {
    if (rc != DB_LOCK_DEADLOCK) LOG_ERROR << " rc " << rc << " " << "put failed for fkey " << key;
    return rc;
  }
  // The caller's item is swapped only after the put succeeded; it becomes {} when nothing was
  // stored.
  if (returnOld) *item = stored;
  return kResultOk;
}

int BDBRequest::putDbTxn(BDBIndex* db, const QByteArray& key, QVariantMap* item, const QVariantMap* expected,
                         bool returnOld) {
  return inTransaction([&](BDBTxn* txn) { return putDb(db, key, item, expected, returnOld, txn); });
}

int BDBRequest::deleteDb(BDBIndex* db, const QByteArray& key, const QVariantMap* expected, QVariantMap* oldItem,
                         BDBTxn* txn) {
  if (expected != nullptr || oldItem != nullptr) {
    QVariantMap stored;
    bool found = false;
    int rc = readForWrite(db, key, txn, "deleteDb", &stored, &found);
    if (rc != kResultOk) return rc;
    // Read for the old item alone: nothing there, nothing to delete.
    if (!found && expected == nullptr) return kResultOk;
    if (expected != nullptr) {
      rc = checkExpected(stored, *expected);
      if (rc != kResultOk) return rc;
    }
    if (oldItem != nullptr) *oldItem = stored;
  }

  int rc = db->delBytes(txn, key, 0);
  // A record already gone counts as deleted.
  if (rc == DB_NOTFOUND) return kResultOk;
  if (rc != 0 && rc != DB_LOCK_DEADLOCK) LOG_ERROR << " rc " << rc << " " << "db del failed for " << key;
  return rc;
}

int BDBRequest::deleteDbTxn(BDBIndex* db, const QByteArray& key, const QVariantMap* expected, QVariantMap* oldItem) {
  return inTransaction([&](BDBTxn* txn) { return deleteDb(db, key, expected, oldItem, txn); });
}
