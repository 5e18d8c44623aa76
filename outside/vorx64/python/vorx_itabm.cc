// Module vorx_itabm: the inode table type pyITable (instance size 128: the object
// head, then the library's 112-byte VORX_ITAB_REC at offset 16).
//
//   pyITable()                     a closed table
//   itab_open(env, name)           opens table name of a vorx_bdb.vorx_env; an open
//                                  table is closed first
//   itab_close()                   closes it; closing a closed table does nothing
#include "python/companion.h"

#include <cstddef>

namespace {

struct ITableObject {
  PyObject_HEAD
  VORX_ITAB_REC itab_rec;
};
static_assert(sizeof(ITableObject) == 128 && offsetof(ITableObject, itab_rec) == 16,
              "pyITable layout");

PyTypeObject itable_type;
PyTypeObject* env_type;  // vorx_bdb.vorx_env

PyObject* itable_new(PyTypeObject* type, PyObject*, PyObject*) { return type->tp_alloc(type, 0); }

PyObject* itab_open(ITableObject* self, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {"env", "name", nullptr};
  PyObject* env;
  const char* name;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!s:itab_open", const_cast<char**>(keywords),
                                   env_type, &env, &name))
    return nullptr;
  VORX_ENV* envp = reinterpret_cast<companion::EnvObject*>(env)->envp;
  int rc;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_itab_open(&self->itab_rec, envp, name);
  Py_END_ALLOW_THREADS
  if (!companion::check(rc)) return nullptr;
  Py_RETURN_NONE;
}

// The library refuses a block that is not open, so closing twice is harmless.
void close_quietly(ITableObject* self) {
  Py_BEGIN_ALLOW_THREADS
  vorx_itab_close(&self->itab_rec);
  Py_END_ALLOW_THREADS
}

PyObject* itab_close(ITableObject* self, PyObject*) {
  close_quietly(self);
  Py_RETURN_NONE;
}

void itable_dealloc(ITableObject* self) {
  close_quietly(self);
  Py_TYPE(self)->tp_free(self);
}

PyMethodDef itable_methods[] = {
    {"itab_open", COMPANION_METHOD(itab_open), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"itab_close", COMPANION_METHOD(itab_close), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

COMPANION_MODINIT(vorx_itabm) {
  static PyMethodDef no_functions[] = {{nullptr, nullptr, 0, nullptr}};
  PyObject* module =
      Py_InitModule4("vorx_itabm", no_functions, nullptr, nullptr, PYTHON_API_VERSION);
  if (module == nullptr) return;
  PyObject* bdb = PyImport_ImportModule("vorx_bdb");
  if (bdb == nullptr) return;
  env_type = reinterpret_cast<PyTypeObject*>(PyObject_GetAttrString(bdb, "vorx_env"));
  Py_DECREF(bdb);
  if (env_type == nullptr) return;
  Py_REFCNT(&itable_type) = 1;
  itable_type.tp_name = "vorx_itabm.pyITable";
  itable_type.tp_basicsize = sizeof(ITableObject);
  itable_type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  itable_type.tp_new = itable_new;
  itable_type.tp_dealloc = reinterpret_cast<destructor>(itable_dealloc);
  itable_type.tp_methods = itable_methods;
  if (PyType_Ready(&itable_type) < 0) return;
  Py_INCREF(&itable_type);
  PyModule_AddObject(module, "pyITable", reinterpret_cast<PyObject*>(&itable_type));
}
