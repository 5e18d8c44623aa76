/*
 * Wraps one Berkeley DB cursor handle: open makes it on an index, get and getBytes read through
 * it, and close or the destructor releases it. getBytes reads into caller-sized buffers that grow
 * on DB_BUFFER_SMALL.
 */
#include "tabrix/store/bdbcursor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tabrix/store/bdbindex.h"
#include "tabrix/store/bdbtxn.h"

namespace {
constexpr qsizetype kFirstKeyBuffer = 256;
constexpr qsizetype kFirstValueBuffer = 4096;

// A user-memory Dbt over buffer whose first `used` bytes are the input.
Dbt userDbt(QByteArray* buffer, qsizetype used) {
  Dbt dbt(buffer->data(), static_cast<uint32_t>(used));
  dbt.set_ulen(static_cast<uint32_t>(buffer->size()));
  dbt.set_flags(DB_DBT_USERMEM);
  return dbt;
}
}  // namespace

BDBCursor::~BDBCursor() { close(); }

int BDBCursor::open(BDBIndex* db, BDBTxn* txn, uint32_t flags) {
  // An already open cursor is left as it is.
  if (dbc != nullptr) return EINVAL;
  DbTxn* handle = txn ? txn->handle() : nullptr;
  if (db == nullptr || !db->isOpen() || (txn != nullptr && handle == nullptr)) return kBdbNoHandle;
  int rc = db->cursor(handle, &dbc, flags);
  if (rc != 0) dbc = nullptr;
  return rc;
}

int BDBCursor::get(Dbt* key, Dbt* data, uint32_t flags) {
  if (dbc == nullptr) return kBdbNoHandle;
  return dbc->get(key, data, flags);
}

int BDBCursor::close() {
  if (dbc == nullptr) return kBdbNoHandle;
  Dbc* cursor = dbc;
  // Cleared before closing, so neither a second close nor the destructor reaches the same handle.
  dbc = nullptr;
  return cursor->close();
}

int BDBCursor::getBytes(QByteArray* key, QByteArray* value, uint32_t flags) {
  if (dbc == nullptr) return kBdbNoHandle;
  const QByteArray keyIn = *key;
  const QByteArray valueIn = *value;
  // Buffers start at 256 and 4096 bytes, or the input's size when larger, so the input always
  // fits.
  QByteArray keyBuffer(std::max(kFirstKeyBuffer, keyIn.size()), Qt::Uninitialized);
  QByteArray valueBuffer(std::max(kFirstValueBuffer, valueIn.size()), Qt::Uninitialized);
  for (;;) {
    // Each try starts again from the caller's original key and value.
    memcpy(keyBuffer.data(), keyIn.constData(), static_cast<size_t>(keyIn.size()));
    memcpy(valueBuffer.data(), valueIn.constData(), static_cast<size_t>(valueIn.size()));
    Dbt keyDbt = userDbt(&keyBuffer, keyIn.size());
    Dbt valueDbt = userDbt(&valueBuffer, valueIn.size());
    int rc = dbc->get(&keyDbt, &valueDbt, flags);
    // Example: a 10000-byte value reports size 10000 over ulen 4096; the value buffer grows to
    // 10000 and the get repeats. When neither size exceeds its buffer, the error is returned.
    if (rc == DB_BUFFER_SMALL) {
      bool grown = false;
      if (keyDbt.get_size() > keyDbt.get_ulen()) {
        keyBuffer.resize(static_cast<qsizetype>(keyDbt.get_size()));
        grown = true;
      }
      if (valueDbt.get_size() > valueDbt.get_ulen()) {
        valueBuffer.resize(static_cast<qsizetype>(valueDbt.get_size()));
        grown = true;
      }
      if (grown) continue;
    }
    // Only the reported bytes are returned, not the whole buffer.
    if (rc == 0) {
      *key = keyBuffer.left(static_cast<qsizetype>(keyDbt.get_size()));
      *value = valueBuffer.left(static_cast<qsizetype>(valueDbt.get_size()));
    }
    return rc;
  }
}
