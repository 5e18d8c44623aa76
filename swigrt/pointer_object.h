// The pointer object's layout, shared by the runtime's own files only.
#pragma once

#include "swigrt/swigrt.h"

namespace swigrt {

// One native object seen from Python. `next` links a further pointer object (owned
// reference); links never form a cycle (append refuses one), so walking them ends.
struct PointerObject {
  PyObject_HEAD
  void* address;     // nullptr once deleteArgument detached it
  Type* type;
  bool own;          // release destroys the native object
  PyObject* next;    // a PointerObject, or nullptr
};

extern PyTypeObject pointerType;

// Readies pointerType, once; false with a Python exception set on failure.
bool initialize();

inline PointerObject* asPointer(PyObject* object) {
  return reinterpret_cast<PointerObject*>(object);
}

// Fills an Object for the argument conversions.
struct ObjectAccess {
  static void set(Object* object, PyObject* pointer, void* address) {
    Py_INCREF(pointer);
    Py_XDECREF(object->pointer_);
    object->pointer_ = pointer;
    object->address_ = address;
  }
};

}  // namespace swigrt
