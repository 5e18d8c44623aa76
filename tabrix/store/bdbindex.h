// BDBIndex: one B-tree database of an environment. Opened once by its environment
// (BDBEnv::openDatabase) and then shared by every request thread of that environment, as
// Berkeley DB's free-threaded handles allow. Errors come back as Berkeley DB's codes; any
// call on a database that is not open returns 12 without touching Berkeley DB, and so does
// open on a handle Berkeley DB could not make (made()).
#pragma once

#include <db_cxx.h>

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>

#include "tabrix/store/bdbobject.h"

class BDBEnv;
class BDBTxn;

class BDBIndex : public BDBObject, public Db {
 public:
  // flags: Db's construction flags (callers pass DB_CXX_NO_EXCEPTIONS).
  BDBIndex(BDBEnv* env, uint32_t flags);
  ~BDBIndex() override;
  BDBIndex(const BDBIndex&) = delete;
  BDBIndex& operator=(const BDBIndex&) = delete;

  int objType() const override { return kIndex; }

  // Whether Berkeley DB made the handle: in a panicked environment it makes none, and
  // nothing but destruction may touch the object then. (A closed handle is gone too.)
  bool made() const { return get_const_DB() != nullptr; }
  // Opens file (relative to the environment's home) and the named database in it (none
  // when database is empty), with no transaction and mode 0. A handle opens at most once:
  // after a failed open or a close Berkeley DB allows no further use (EINVAL); 12 when the
  // handle was not made.
  int open(const QString& file, const QString& database, DBTYPE type, uint32_t flags);
  // Closes the database; 12 when it is not open.
  int close(uint32_t flags) override;
  bool isOpen() const { return isOpen_; }

  // Db's put, get and del under txn's handle, or in no transaction when txn is null.
  // A txn that has no handle (not begun, or already finished) gives 12.
  int put(BDBTxn* txn, Dbt* key, Dbt* data, uint32_t flags);
  int get(BDBTxn* txn, Dbt* key, Dbt* data, uint32_t flags);
  int del(BDBTxn* txn, Dbt* key, uint32_t flags);

  // The same on byte arrays. getBytes reads a value of any size: when the first buffer is
  // too small it reads again at the size Berkeley DB reports.
  int putBytes(BDBTxn* txn, const QByteArray& key, const QByteArray& value, uint32_t flags);
  int getBytes(BDBTxn* txn, const QByteArray& key, QByteArray* value, uint32_t flags);
  int delBytes(BDBTxn* txn, const QByteArray& key, uint32_t flags);

 private:
  // The transaction handle to use, or false when txn was given but has none.
  static bool txnHandle(BDBTxn* txn, DbTxn** handle);

  std::atomic<bool> isOpen_{false};
  bool openTried_ = false;
};
