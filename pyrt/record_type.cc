#include "pyrt/record_type.h"

#include <unordered_set>

#include "pyrt/traceback.h"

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

namespace {

// Undoes a deallocation whose close stored the object somewhere, as the host's own
// types do when a finaliser resurrects an object: the references taken during the
// close stay the object's count. A subclass instance comes here from the host's
// subtype deallocation, which drops the instance's reference to its heap type
// after this returns and has already untracked it: both are given back.
void resurrect(PyObject* self) {
  Py_ssize_t references = Py_REFCNT(self);
  _Py_NewReference(self);
  Py_REFCNT(self) = references;
  _Py_DEC_REFTOTAL;
  PyTypeObject* type = Py_TYPE(self);
  if (type->tp_flags & Py_TPFLAGS_HEAPTYPE) Py_INCREF(type);
  if (PyType_IS_GC(type) && !_PyObject_GC_IS_TRACKED(self)) PyObject_GC_Track(self);
}

// The host's subtype deallocation drops a subclass instance's dictionary and weak
// references before the base's destructor runs; a close that set an attribute or made a
// weak reference has made them anew, and they go with the object.
void forget_close_traces(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  if (type->tp_weaklistoffset > 0 &&
      *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + type->tp_weaklistoffset))
    PyObject_ClearWeakRefs(self);
  PyObject** dict = _PyObject_GetDictPtr(self);
  if (dict != nullptr) Py_CLEAR(*dict);
}

// The objects that a destructor's close stored somewhere: their close has run and does
// not run again. Guarded by the interpreter lock.
std::unordered_set<PyObject*>& resurrected() {
  static auto* objects = new std::unordered_set<PyObject*>;  // outlives every object
  return *objects;
}

// The close of the type that defines the destructor, whatever a subclass made of it:
// a subclass's close is the object's, but what the object holds is the type's.
PyObject* type_close(PyObject* self, const char* close_name) {
  PyTypeObject* type = Py_TYPE(self);
  while (type->tp_flags & Py_TPFLAGS_HEAPTYPE) type = type->tp_base;
  PyObject* close = PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), close_name);
  PyObject* result = close ? PyObject_CallFunctionObjArgs(close, self, nullptr) : nullptr;
  Py_XDECREF(close);
  return result;
}

}  // namespace

void dealloc_closing(PyObject* self, const char* close_name, const char* traceback_name,
                     void (*release)(PyObject* self)) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  Py_REFCNT(self) = 1;  // alive again while close runs
  // Close runs once per object: one that its close stored comes back here once it is
  // unreachable again, and is freed. Only the type's own close, which keeps nothing,
  // runs then, letting go what a subclass's close may have left open.
  const bool closed = resurrected().erase(self) != 0;
  PyObject* result = closed ? type_close(self, close_name)
                            : PyObject_CallMethod(self, const_cast<char*>(close_name), nullptr);
  if (result == nullptr) {
    if (traceback_name != nullptr)
      add_traceback(traceback_name, nullptr, "record_type.cc", __LINE__);
    PyErr_WriteUnraisable(self);
  }
  Py_XDECREF(result);
  PyErr_Restore(type, value, tb);
  // Not with Py_DECREF: reaching zero would come back here.
  if (--Py_REFCNT(self) != 0) {
    resurrect(self);
    resurrected().insert(self);
    return;
  }
  forget_close_traces(self);
  if (release != nullptr) release(self);
  Py_TYPE(self)->tp_free(self);
}

}  // namespace vx
