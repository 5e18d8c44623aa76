// The object argument of the flat functions: from an outer object through `this` to the
// pointer object of the function's class.
#include "swigrt/pointer_object.h"

namespace swigrt {

namespace {

PyObject* thisName() {
  static PyObject* name = PyString_InternFromString("this");
  return name;
}

// The object's `this` (new reference), or nullptr: with no exception set when it has none,
// with one set when reading it failed otherwise.
PyObject* thisOf(PyObject* object) {
  PyObject* name = thisName();
  if (name == nullptr) return nullptr;
  PyObject** dictSlot = PyInstance_Check(object)
                            ? &reinterpret_cast<PyInstanceObject*>(object)->in_dict
                            : _PyObject_GetDictPtr(object);
  if (dictSlot != nullptr) {
    PyObject* found = *dictSlot != nullptr ? PyDict_GetItem(*dictSlot, name) : nullptr;
    Py_XINCREF(found);
    return found;
  }
  PyObject* found = PyObject_GetAttr(object, name);
  if (found == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
  return found;
}

// The pointer object `arg` leads to (new reference), or nullptr: with no exception set
// when there is none within kMaxThisSteps.
PyObject* leadingPointer(PyObject* arg) {
  PyObject* current = arg;
  Py_INCREF(current);
  for (int step = 0;; ++step) {
    if (PyWeakref_CheckProxy(current)) {
      PyObject* referent = PyWeakref_GET_OBJECT(current);  // None once it died
      Py_INCREF(referent);
      Py_DECREF(current);
      current = referent;
    }
    if (isPointer(current)) return current;
    PyObject* next = step < kMaxThisSteps ? thisOf(current) : nullptr;
    Py_DECREF(current);
    if (next == nullptr) return nullptr;
    current = next;
  }
}

// The first pointer object of `type` on the chain starting at `pointer` (borrowed), or
// nullptr.
PointerObject* matchType(PyObject* pointer, Type* type) {
  for (PyObject* link = pointer; link != nullptr; link = asPointer(link)->next) {
    if (asPointer(link)->type == type) return asPointer(link);
  }
  return nullptr;
}

// The matched pointer object (new reference), or nullptr with an exception set.
PyObject* findPointer(PyObject* arg, Type* type, const char* function, int position) {
  PyObject* head = leadingPointer(arg);
  if (head == nullptr) {
    if (!PyErr_Occurred()) argumentError(function, position, type->name);
    return nullptr;
  }
  PyObject* match = reinterpret_cast<PyObject*>(matchType(head, type));
  Py_XINCREF(match);
  Py_DECREF(head);
  if (match == nullptr) argumentError(function, position, type->name);
  return match;
}

}  // namespace

bool objectArgument(PyObject* arg, Type* type, const char* function, int position,
                    Object* object) {
  PyObject* match = findPointer(arg, type, function, position);
  if (match == nullptr) return false;
  void* address = asPointer(match)->address;
  if (address == nullptr) {
    PyErr_Format(PyExc_ValueError, "in method '%s', argument %d of type '%s' was deleted",
                 function, position, type->name);
    Py_DECREF(match);
    return false;
  }
  ObjectAccess::set(object, match, address);
  Py_DECREF(match);
  return true;
}

bool deleteArgument(PyObject* arg, Type* type, const char* function, int position,
                    Object* object) {
  if (arg == Py_None) {
    ObjectAccess::set(object, Py_None, nullptr);
    return true;
  }
  PyObject* match = findPointer(arg, type, function, position);
  if (match == nullptr) return false;
  PointerObject* pointer = asPointer(match);
  ObjectAccess::set(object, match, pointer->address);
  pointer->own = false;
  pointer->address = nullptr;
  Py_DECREF(match);
  return true;
}

}  // namespace swigrt
