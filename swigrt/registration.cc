// X_swigregister: the outer class of a native type and its destroy function.
#include "swigrt/swigrt.h"

namespace swigrt {

namespace {

// The class's __swig_destroy__ (new reference), or nullptr: with no exception set when it
// has none. A plain function kept on an old-style class comes back as an unbound method,
// which would refuse the pointer object: the function itself is kept instead.
PyObject* destroyFunction(PyObject* outerClass) {
  PyObject* destroy = PyObject_GetAttrString(outerClass, "__swig_destroy__");
  if (destroy == nullptr) {
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    return nullptr;
  }
  if (PyMethod_Check(destroy) && PyMethod_GET_SELF(destroy) == nullptr) {
    PyObject* function = PyMethod_GET_FUNCTION(destroy);
    Py_INCREF(function);
    Py_DECREF(destroy);
    destroy = function;
  }
  return destroy;
}

}  // namespace

PyObject* registerClass(Type* type, PyObject* outerClass) {
  PyObject* destroy = destroyFunction(outerClass);
  if (destroy == nullptr && PyErr_Occurred()) return nullptr;
  PyObject* oldClass = type->outerClass;
  PyObject* oldDestroy = type->destroy;
  Py_INCREF(outerClass);
  type->outerClass = outerClass;
  type->destroy = destroy;
  // Released last: freeing the old class may run Python code.
  Py_XDECREF(oldClass);
  Py_XDECREF(oldDestroy);
  Py_RETURN_NONE;
}

}  // namespace swigrt
