/*
 * Sets up the static type objects of binding records and deallocates a record by closing it first.
 * init_record_type fills a type's name, size, constructor, deallocator and methods once.
 * dealloc_closing revives the dying object, calls its close method by name, reports a failed close
 * as unraisable, and frees the object.
 */
#include "vorx/common/record_type.h"

#include "vorx/common/traceback.h"

namespace vx {

void init_record_type(PyTypeObject* type, const char* name, Py_ssize_t size, newfunc make,
                      destructor dealloc, PyMethodDef* methods) {
  if (type->tp_flags & Py_TPFLAGS_READY) return;  // an import tried again after a failure
  Py_REFCNT(type) = 1;
  type->tp_name = name;
  type->tp_basicsize = size;
  type->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  type->tp_new = make;
  type->tp_dealloc = dealloc;
  type->tp_methods = methods;
}

void dealloc_closing(PyObject* self, const char* close_name, const char* traceback_name) {
  PyObject *type, *value, *tb;
  // The pending exception is put aside so that close runs without it, and restored afterwards, so
  // a deallocation during error propagation keeps that error.
  PyErr_Fetch(&type, &value, &tb);
  ++Py_REFCNT(self);  // alive again while close runs
  PyObject* result = PyObject_CallMethod(self, const_cast<char*>(close_name), nullptr);
  if (result == nullptr) {
    if (traceback_name != nullptr)
      add_traceback(traceback_name, nullptr, "record_type.cc", __LINE__);
    PyErr_WriteUnraisable(self);
  }
  Py_XDECREF(result);
  // The count goes back to zero by hand, since a decref would run the deallocator again.
  --Py_REFCNT(self);
  PyErr_Restore(type, value, tb);
  Py_TYPE(self)->tp_free(self);
}

}  // namespace vx
