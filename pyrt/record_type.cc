#include "pyrt/record_type.h"

#include <structmember.h>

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
// close stay the object's count. A subclass instance that came here from the host's
// subtype deallocation has been untracked there: it is tracked again.
void resurrect(PyObject* self) {
  Py_ssize_t references = Py_REFCNT(self);
  _Py_NewReference(self);
  Py_REFCNT(self) = references;
  _Py_DEC_REFTOTAL;
  if (PyType_IS_GC(Py_TYPE(self)) && !_PyObject_GC_IS_TRACKED(self)) PyObject_GC_Track(self);
}

// The slots a subclass declared (its __slots__ names), down to the record type.
void clear_slots(PyObject* self) {
  for (PyTypeObject* type = Py_TYPE(self); type->tp_flags & Py_TPFLAGS_HEAPTYPE;
       type = type->tp_base) {
    PyMemberDef* member = PyHeapType_GET_MEMBERS(reinterpret_cast<PyHeapTypeObject*>(type));
    for (Py_ssize_t i = 0; i < Py_SIZE(type); i++, member++) {
      if (member->type == T_OBJECT_EX && !(member->flags & READONLY))
        Py_CLEAR(*reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + member->offset));
    }
  }
}

// The host's subtype deallocation drops a subclass instance's weak references, slots
// and dictionary before the base's destructor runs; a close that made a weak reference
// or set an attribute or a slot has made them anew, and they go with the object.
void forget_close_traces(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  if (type->tp_weaklistoffset > 0 &&
      *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + type->tp_weaklistoffset))
    PyObject_ClearWeakRefs(self);
  clear_slots(self);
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

// Reports a failed close as unraisable, after a traceback entry when named.
void report_failed_close(PyObject* self, PyObject* result, const char* traceback_name) {
  if (result != nullptr) {
    Py_DECREF(result);
    return;
  }
  if (traceback_name != nullptr) add_traceback(traceback_name, nullptr, "record_type.cc", __LINE__);
  PyErr_WriteUnraisable(self);
}

}  // namespace

void dealloc_closing(PyObject* self, const char* close_name, const char* traceback_name,
                     void (*release)(PyObject* self)) {
  // A subclass instance comes here from the host's subtype deallocation, which drops a
  // reference to the class the object had on arrival once this returns. A close may
  // give the object another class (__class__ assignment drops the old class's
  // reference and takes one to the new): the arrival class is held meanwhile, and that
  // hold is what the host then drops, unless the object is freed as what it came.
  PyTypeObject* arrived_as = Py_TYPE(self);
  const bool heap_type = arrived_as->tp_flags & Py_TPFLAGS_HEAPTYPE;
  if (heap_type) Py_INCREF(arrived_as);
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  Py_REFCNT(self) = 1;  // alive again while close runs
  // Close runs once per object: one that its close stored comes back here once it is
  // unreachable again, and is freed. Only the type's own close, which keeps nothing,
  // runs then, letting go what a subclass's close may have left open.
  const bool came_back = resurrected().erase(self) != 0;
  report_failed_close(self,
                      came_back ? type_close(self, close_name)
                                : PyObject_CallMethod(self, const_cast<char*>(close_name), nullptr),
                      traceback_name);
  // A subclass's close may have raised or skipped the type's: the type's own close
  // then closes what the object holds (on a closed object it does nothing). An object
  // the close stored stays as the close left it, open or not.
  if (!came_back && Py_REFCNT(self) == 1 && (Py_TYPE(self)->tp_flags & Py_TPFLAGS_HEAPTYPE))
    report_failed_close(self, type_close(self, close_name), traceback_name);
  PyErr_Restore(type, value, tb);
  // Not with Py_DECREF: reaching zero would come back here.
  if (--Py_REFCNT(self) != 0) {
    resurrect(self);
    resurrected().insert(self);
    return;
  }
  forget_close_traces(self);
  if (release != nullptr) release(self);
  PyTypeObject* freed_as = Py_TYPE(self);
  freed_as->tp_free(self);
  if (freed_as != arrived_as) {
    Py_DECREF(freed_as);  // the freed object's reference to the class the close gave it
  } else if (heap_type) {
    Py_DECREF(arrived_as);  // the host drops the object's own reference
  }
}

}  // namespace vx
