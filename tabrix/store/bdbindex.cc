/*
 * Wraps a Berkeley DB Db handle so that every operation first checks that the database is open and
 * that a given transaction still has a handle, answering kBdbNoHandle otherwise. The byte-array
 * helpers build Dbt views over QByteArray memory and pass them to put, get and del, which hand the
 * transaction's handle on to Db.
 */
#include "tabrix/store/bdbindex.h"

#include <QFile>
#include <cerrno>

#include "tabrix/store/bdbenv.h"
#include "tabrix/store/bdbtxn.h"

namespace {
constexpr int kFirstValueBuffer = 4096;
}

BDBIndex::BDBIndex(BDBEnv* env, uint32_t flags) : Db(env, flags) {}

BDBIndex::~BDBIndex() { close(0); }

int BDBIndex::open(const QString& file, const QString& database, DBTYPE type, uint32_t flags) {
  if (openTried_) return EINVAL;
  if (!made()) return kBdbNoHandle;
  // Set before Db::open because a failed open leaves the handle unusable, so a second call returns
  // EINVAL instead of reaching Berkeley DB.
  openTried_ = true;
  QByteArray fileName = QFile::encodeName(file);
  QByteArray databaseName = QFile::encodeName(database);
  // A null database name opens the file's single unnamed database.
  int rc = Db::open(nullptr, fileName.constData(), database.isEmpty() ? nullptr : databaseName.constData(), type,
                    flags, 0);
  if (rc == 0) isOpen_ = true;
  return rc;
}

int BDBIndex::close(uint32_t flags) {
  // exchange lets only one caller reach Db::close; the destructor running after an explicit close
  // just gets 12.
  if (!isOpen_.exchange(false)) return kBdbNoHandle;
  return Db::close(flags);
}

bool BDBIndex::txnHandle(BDBTxn* txn, DbTxn** handle) {
  *handle = txn ? txn->handle() : nullptr;
  return txn == nullptr || *handle != nullptr;
}

int BDBIndex::put(BDBTxn* txn, Dbt* key, Dbt* data, uint32_t flags) {
  DbTxn* handle;
  if (!isOpen_ || !txnHandle(txn, &handle)) return kBdbNoHandle;
  return Db::put(handle, key, data, flags);
}

int BDBIndex::get(BDBTxn* txn, Dbt* key, Dbt* data, uint32_t flags) {
  DbTxn* handle;
  if (!isOpen_ || !txnHandle(txn, &handle)) return kBdbNoHandle;
  return Db::get(handle, key, data, flags);
}

int BDBIndex::del(BDBTxn* txn, Dbt* key, uint32_t flags) {
  DbTxn* handle;
  if (!isOpen_ || !txnHandle(txn, &handle)) return kBdbNoHandle;
  return Db::del(handle, key, flags);
}

int BDBIndex::putBytes(BDBTxn* txn, const QByteArray& key, const QByteArray& value, uint32_t flags) {
  Dbt keyDbt(const_cast<char*>(key.constData()), static_cast<uint32_t>(key.size()));
  Dbt dataDbt(const_cast<char*>(value.constData()), static_cast<uint32_t>(value.size()));
  return put(txn, &keyDbt, &dataDbt, flags);
}

int BDBIndex::getBytes(BDBTxn* txn, const QByteArray& key, QByteArray* value, uint32_t flags) {
  QByteArray keyCopy = key;  // Berkeley DB may write through a key Dbt
  Dbt keyDbt(keyCopy.data(), static_cast<uint32_t>(keyCopy.size()));
  QByteArray buffer(kFirstValueBuffer, Qt::Uninitialized);
  for (;;) {
    Dbt dataDbt(buffer.data(), 0);
    dataDbt.set_ulen(static_cast<uint32_t>(buffer.size()));
    dataDbt.set_flags(DB_DBT_USERMEM);
    int rc = get(txn, &keyDbt, &dataDbt, flags);
    // Retries only when Berkeley DB reports a larger size, so the loop ends: a 10000-byte value
    // first fails against 4096 bytes, the buffer grows to 10000 and the second get succeeds.
    if (rc == DB_BUFFER_SMALL && dataDbt.get_size() > static_cast<uint32_t>(buffer.size())) {
      buffer.resize(static_cast<qsizetype>(dataDbt.get_size()));
      continue;
    }
    if (rc == 0) {
      // A 300-byte value leaves the 4096-byte buffer cut to 300; on any failure *value is left
      // untouched.
      buffer.truncate(static_cast<qsizetype>(dataDbt.get_size()));
      *value = buffer;
    }
    return rc;
  }
}

int BDBIndex::delBytes(BDBTxn* txn, const QByteArray& key, uint32_t flags) {
  QByteArray keyCopy = key;
  Dbt keyDbt(keyCopy.data(), static_cast<uint32_t>(keyCopy.size()));
  return del(txn, &keyDbt, flags);
}
