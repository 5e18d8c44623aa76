// Registration: the module with the host, and the outer class of each native type with
// its destroy function.
#include "swigrt/pointer_object.h"

namespace swigrt {

namespace {

constexpr int kHostApiVersion = 1013;
static_assert(PYTHON_API_VERSION == kHostApiVersion, "the modules register with host API version 1013");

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

void initModule(const char* name, PyMethodDef* functions) {
  if (!initialize()) return;
  Py_InitModule4(name, functions, nullptr, nullptr, kHostApiVersion);
}

PyObject* registerClass(PyObject* args, Type* type) {
  PyObject* outerClass;
  if (!oneArgument(args, "swigregister", &outerClass)) return nullptr;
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
