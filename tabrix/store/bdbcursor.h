// BDBCursor: one cursor on a BDBIndex for one walk inside one transaction, used by the
// thread that runs the request. Errors come back as Berkeley DB's codes; calls on a cursor
// that is not open return 12. An open cursor is closed when the wrapper is destroyed.
#pragma once

#include <db_cxx.h>

#include <QByteArray>
#include <cstdint>

#include "tabrix/store/bdbobject.h"

class BDBIndex;
class BDBTxn;

class BDBCursor : public BDBObject {
 public:
  BDBCursor() = default;
  ~BDBCursor() override;
  BDBCursor(const BDBCursor&) = delete;
  BDBCursor& operator=(const BDBCursor&) = delete;

  int objType() const override { return kCursor; }

  // Opens a cursor on db under txn's handle (no transaction when txn is null). 12 when db
  // is not open or txn has no handle.
  int open(BDBIndex* db, BDBTxn* txn, uint32_t flags);
  int get(Dbt* key, Dbt* data, uint32_t flags);
  // Closes the cursor; 12 when there is none.
  int close();

  // get on byte arrays, key and value in and out (DB_SET_RANGE reads *key, DB_GET_BOTH
  // both). Keys and values of any size are read whole: when a buffer is too small the read
  // is repeated at the size Berkeley DB reports (a failed get leaves the cursor in place).
  int getBytes(QByteArray* key, QByteArray* value, uint32_t flags);

  Dbc* handle() const { return dbc; }

 private:
  Dbc* dbc = nullptr;
};
