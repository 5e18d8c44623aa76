// Helpers the companion modules (vorx_bdb, vorx_itabm, vorx) share. Python.h first.
#pragma once

#include <Python.h>

#include "vorx64.h"

// A C function of a method table, whatever its exact pointer type.
#define COMPANION_METHOD(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn))

// The only symbol a companion module exports.
#define COMPANION_MODINIT(name) \
  extern "C" __attribute__((visibility("default"))) void init##name(void)

namespace companion {

// Raises the library's failure through vorx.vorx_error.check, as the bindings do;
// answers false when rc is not success.
inline bool check(int rc) {
  if (rc == VORX_OK) return true;
  PyObject* vorx = PyImport_ImportModule("vorx");
  if (vorx == nullptr) return false;
  PyObject* error = PyObject_GetAttrString(vorx, "vorx_error");
  Py_DECREF(vorx);
  if (error == nullptr) return false;
  PyObject* result =
      PyObject_CallMethod(error, const_cast<char*>("check"), const_cast<char*>("i"), rc);
  Py_DECREF(error);
  Py_XDECREF(result);
  if (!PyErr_Occurred()) PyErr_Format(PyExc_RuntimeError, "library call failed with %d", rc);
  return false;
}

// The library environment of a vorx_bdb.vorx_env object (offset 16).
struct EnvObject {
  PyObject_HEAD
  VORX_ENV* envp;
};

}  // namespace companion
