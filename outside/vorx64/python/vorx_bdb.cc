// Module vorx_bdb: the handle types the binding modules take, at the instance sizes
// they test (vorx_env 128, vorx_txn 32, vorx_lock 64, vorx_cursor 24, vorx_db 24).
//
//   vorx_env(home)  an environment over an existing folder; close()
//   vorx_txn(env)   a transaction begun in env; commit(), abort()
//   vorx_cursor()   a cursor a walk fills; releasing it releases a live library cursor
//   vorx_lock(), vorx_db()  placeholders the bindings only size-test
// Each has a read-only attribute with its library pointer as an int (0 when none).
#include "python/companion.h"

#include <cstddef>
#include <cstdint>

namespace {

using companion::EnvObject;

// The vorx_env instance: 16 bytes of object head, envp at 16, the home string at 24 and 96
// reserved bytes, 16 + 8 + 8 + 96 = 128 in all, the size the static_assert below demands.
struct EnvLayout {
  PyObject_HEAD
  VORX_ENV* envp;
  // A new str made from the parsed home argument, read back by the home attribute.
  PyObject* home;
  char reserved[96];
};

// 16 + 8 + 8 = 32 bytes with txnp at 24; txnp becomes null once the transaction is committed or
// aborted through this object.
struct TxnObject {
  PyObject_HEAD
  PyObject* env;  // keeps the environment object alive while the transaction lives
  VORX_TXN* txnp;
};

// 16 + 8 + 4 + 36 = 64 bytes; nothing in this module reads or writes lock_id.
struct LockObject {
  PyObject_HEAD
  VORX_ENV* envp;
  uint32_t lock_id;
  char reserved[36];
};

// 16 + 8 = 24 bytes; cursorp starts null because tp_alloc zero-fills, and a non-null cursorp is
// released on dealloc.
struct CursorObject {
  PyObject_HEAD
  VORX_CURSOR* cursorp;
};

struct DbObject {
  PyObject_HEAD
  void* dbp;
};

// The asserts pin the sizes and offsets the bindings test, so a field change that moves them fails
// the build instead of shifting what those readers see.
static_assert(sizeof(EnvLayout) == 128 && offsetof(EnvLayout, envp) == 16, "vorx_env layout");
// vorx_itabm casts a vorx_env to companion::EnvObject to read envp, so both layouts must put envp
// at the same offset.
static_assert(offsetof(EnvObject, envp) == offsetof(EnvLayout, envp), "vorx_env envp");
static_assert(sizeof(TxnObject) == 32 && offsetof(TxnObject, txnp) == 24, "vorx_txn layout");
static_assert(sizeof(LockObject) == 64, "vorx_lock layout");
static_assert(sizeof(CursorObject) == 24 && offsetof(CursorObject, cursorp) == 16,
              "vorx_cursor layout");
static_assert(sizeof(DbObject) == 24, "vorx_db layout");

// Zero-filled static type objects that ready() fills in at module init; txn_new uses env_type to
// type-check its argument.
PyTypeObject env_type, txn_type, lock_type, cursor_type, db_type;

// Hands a library pointer to Python as an unsigned integer; a null pointer becomes 0.
PyObject* pointer_value(const void* p) {
  return PyLong_FromUnsignedLongLong(reinterpret_cast<uintptr_t>(p));
}

// vorx_env

PyObject* env_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {"home", nullptr};
  const char* home;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "s:vorx_env", const_cast<char**>(keywords), &home))
    return nullptr;
  // tp_alloc zero-fills, so envp and home start null and env_dealloc can run on a half-built
  // object.
  auto* self = reinterpret_cast<EnvLayout*>(type->tp_alloc(type, 0));
  if (self == nullptr) return nullptr;
  self->home = PyString_FromString(home);
  VORX_ENV* env = nullptr;
  int rc;
  // The open runs with the GIL released, so other Python threads keep running while the library
  // works.
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_env_open(home, &env);
  Py_END_ALLOW_THREADS
  if (self->home == nullptr || !companion::check(rc)) {
    Py_DECREF(self);
    return nullptr;
  }
  // envp is set only after a successful open, so a non-null envp means an open environment.
  self->envp = env;
  return reinterpret_cast<PyObject*>(self);
}

void env_close_quietly(EnvLayout* self) {
  VORX_ENV* env = self->envp;
  // Clearing envp before closing makes close() idempotent: a second close() or the dealloc after
  // close() finds null and returns. The result of vorx_env_close is not reported.
  self->envp = nullptr;
  if (env == nullptr) return;
  Py_BEGIN_ALLOW_THREADS
  vorx_env_close(env);
  Py_END_ALLOW_THREADS
}

PyObject* env_close(EnvLayout* self, PyObject*) {
  env_close_quietly(self);
  Py_RETURN_NONE;
}

void env_dealloc(EnvLayout* self) {
  env_close_quietly(self);
  // XDECREF because home is null when its allocation failed.
  Py_XDECREF(self->home);
  Py_TYPE(self)->tp_free(self);
}

PyObject* env_envp(EnvLayout* self, void*) { return pointer_value(self->envp); }
PyObject* env_home(EnvLayout* self, void*) {
  // Returns a new reference, None if no home string is held.
  PyObject* home = self->home ? self->home : Py_None;
  Py_INCREF(home);
  return home;
}

PyMethodDef env_methods[] = {
    {"close", COMPANION_METHOD(env_close), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef env_getset[] = {
    {const_cast<char*>("envp"), reinterpret_cast<getter>(env_envp), nullptr, nullptr, nullptr},
    {const_cast<char*>("home"), reinterpret_cast<getter>(env_home), nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// vorx_txn

PyObject* txn_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {"env", nullptr};
  PyObject* env;
  // O! accepts only an instance of env_type; anything else raises TypeError before any allocation.
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!:vorx_txn", const_cast<char**>(keywords),
                                   &env_type, &env))
    return nullptr;
  auto* self = reinterpret_cast<TxnObject*>(type->tp_alloc(type, 0));
  if (self == nullptr) return nullptr;
  // Taking the env reference before the begin means the failure path's Py_DECREF(self) runs
  // txn_dealloc, whose Py_XDECREF balances it; while the transaction lives the environment object
  // cannot be freed.
  Py_INCREF(env);
  self->env = env;
  // envp is read as it stands; after env.close() it is null, and that null is what vorx_txn_begin
  // receives.
  VORX_ENV* envp = reinterpret_cast<EnvLayout*>(env)->envp;
  VORX_TXN* txn = nullptr;
  int rc;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_txn_begin(envp, &txn);
  Py_END_ALLOW_THREADS
  if (!companion::check(rc)) {
    Py_DECREF(self);
    return nullptr;
  }
  self->txnp = txn;
  return reinterpret_cast<PyObject*>(self);
}

// Ends the transaction (commit or abort); it is over whatever the library answers.
PyObject* txn_end(TxnObject* self, int (*end)(VORX_TXN*)) {
  VORX_TXN* txn = self->txnp;
  // txnp is cleared before the call so txn_dealloc never ends the same transaction a second time.
  self->txnp = nullptr;
  int rc;
  Py_BEGIN_ALLOW_THREADS
  rc = end(txn);
  Py_END_ALLOW_THREADS
  if (!companion::check(rc)) return nullptr;
  Py_RETURN_NONE;
}

PyObject* txn_commit(TxnObject* self, PyObject*) { return txn_end(self, vorx_txn_commit); }
PyObject* txn_abort(TxnObject* self, PyObject*) { return txn_end(self, vorx_txn_abort); }

// A transaction never committed or aborted is aborted here with its result ignored; the env
// reference is dropped only afterwards so the environment object outlives the abort.
void txn_dealloc(TxnObject* self) {
  if (self->txnp != nullptr) {
    VORX_TXN* txn = self->txnp;
    Py_BEGIN_ALLOW_THREADS
    vorx_txn_abort(txn);
    Py_END_ALLOW_THREADS
  }
  Py_XDECREF(self->env);
  Py_TYPE(self)->tp_free(self);
}

PyObject* txn_txnp(TxnObject* self, void*) { return pointer_value(self->txnp); }

PyMethodDef txn_methods[] = {
    {"commit", COMPANION_METHOD(txn_commit), METH_NOARGS, nullptr},
    {"abort", COMPANION_METHOD(txn_abort), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef txn_getset[] = {
    {const_cast<char*>("txnp"), reinterpret_cast<getter>(txn_txnp), nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// vorx_cursor

PyObject* cursor_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {nullptr};
  if (!PyArg_ParseTupleAndKeywords(args, kwds, ":vorx_cursor", const_cast<char**>(keywords)))
    return nullptr;
  return type->tp_alloc(type, 0);
}

void cursor_dealloc(CursorObject* self) {
  // A walk nobody ended still holds a library cursor; an ended one is refused quietly.
  if (self->cursorp != nullptr) {
    VORX_CURSOR* cursor = self->cursorp;
    Py_BEGIN_ALLOW_THREADS
    vorx_cursor_release(cursor);
    Py_END_ALLOW_THREADS
  }
  Py_TYPE(self)->tp_free(self);
}

PyObject* cursor_cursorp(CursorObject* self, void*) { return pointer_value(self->cursorp); }

PyGetSetDef cursor_getset[] = {
    {const_cast<char*>("cursorp"), reinterpret_cast<getter>(cursor_cursorp), nullptr, nullptr,
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// vorx_lock and vorx_db

PyObject* placeholder_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {nullptr};
  // The empty format takes no arguments at all, and the object stays zero-filled.
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "", const_cast<char**>(keywords))) return nullptr;
  return type->tp_alloc(type, 0);
}

// Fills one static type and readies it, then adds it to module under the part of name after the
// first dot, so "vorx_bdb.vorx_env" becomes vorx_env; returns false when PyType_Ready or
// PyModule_AddObject fails. Without Py_TPFLAGS_BASETYPE these types cannot be subclassed.
bool ready(PyObject* module, PyTypeObject* type, const char* name, Py_ssize_t size, newfunc make,
           destructor dealloc, PyMethodDef* methods, PyGetSetDef* getset) {
  // Gives the zero-filled static type the reference count of 1 that a static object head
  // initializer would.
  Py_REFCNT(type) = 1;
  type->tp_name = name;
  type->tp_basicsize = size;
  type->tp_flags = Py_TPFLAGS_DEFAULT;
  type->tp_new = make;
  type->tp_dealloc = dealloc;
  type->tp_methods = methods;
  type->tp_getset = getset;
  // A null tp_dealloc, as for vorx_lock and vorx_db, is inherited from the base type here.
  if (PyType_Ready(type) < 0) return false;
  // PyModule_AddObject steals a reference, so this one goes to the module and the static object
  // keeps its own.
  Py_INCREF(type);
  return PyModule_AddObject(module, strchr(name, '.') + 1, reinterpret_cast<PyObject*>(type)) == 0;
}

}  // namespace

COMPANION_MODINIT(vorx_bdb) {
  static PyMethodDef no_functions[] = {{nullptr, nullptr, 0, nullptr}};
  PyObject* module = Py_InitModule4("vorx_bdb", no_functions, nullptr, nullptr, PYTHON_API_VERSION);
  if (module == nullptr) return;
  // Casts each typed dealloc function to the generic destructor the type slot expects.
  auto dealloc = [](auto fn) { return reinterpret_cast<destructor>(fn); };
  // The && chain stops at the first type that fails, leaving the later ones unregistered; the init
  // function returns nothing to report it.
  ready(module, &env_type, "vorx_bdb.vorx_env", sizeof(EnvLayout), env_new, dealloc(env_dealloc),
        env_methods, env_getset) &&
      ready(module, &txn_type, "vorx_bdb.vorx_txn", sizeof(TxnObject), txn_new,
            dealloc(txn_dealloc), txn_methods, txn_getset) &&
      ready(module, &lock_type, "vorx_bdb.vorx_lock", sizeof(LockObject), placeholder_new, nullptr,
            nullptr, nullptr) &&
      ready(module, &cursor_type, "vorx_bdb.vorx_cursor", sizeof(CursorObject), cursor_new,
            dealloc(cursor_dealloc), nullptr, cursor_getset) &&
      ready(module, &db_type, "vorx_bdb.vorx_db", sizeof(DbObject), placeholder_new, nullptr,
            nullptr, nullptr);
}
