// The layouts of the outside handle objects, as far as the bindings read them:
// vorx_env (128 bytes) has envp at offset 16, vorx_txn (32) has txnp at 24,
// vorx_cursor (24) has cursorp at 16 and pyITable (128) has its 112-byte itab_rec
// at 16. Module initialisation has checked each imported type's exact size.
#pragma once

#include "pyrt/python_first.h"

#include <cstddef>

#include "vorx64.h"

namespace vx {

struct EnvLayout {
  PyObject_HEAD
  VORX_ENV* envp;
};

struct TxnLayout {
  PyObject_HEAD
  void* unused;
  VORX_TXN* txnp;
};

struct CursorLayout {
  PyObject_HEAD
  VORX_CURSOR* cursorp;
};

struct ITableLayout {
  PyObject_HEAD
  VORX_ITAB_REC itab_rec;
};

static_assert(offsetof(EnvLayout, envp) == 16, "vorx_env.envp");
static_assert(offsetof(TxnLayout, txnp) == 24, "vorx_txn.txnp");
static_assert(offsetof(CursorLayout, cursorp) == 16, "vorx_cursor.cursorp");
static_assert(offsetof(ITableLayout, itab_rec) == 16 && sizeof(ITableLayout) == 128,
              "pyITable.itab_rec");

inline VORX_CURSOR* cursor_pointer(PyObject* cursor) {
  return reinterpret_cast<CursorLayout*>(cursor)->cursorp;
}

inline void set_cursor_pointer(PyObject* cursor, VORX_CURSOR* cursorp) {
  reinterpret_cast<CursorLayout*>(cursor)->cursorp = cursorp;
}

}  // namespace vx
