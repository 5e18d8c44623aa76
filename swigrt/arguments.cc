// Argument-type errors and the byte-string argument kinds of the flat functions.
#include "swigrt/swigrt.h"

#include <string>

namespace swigrt {

// Builds the host's parse format from the function name and gives every refused argument one
// TypeError text. The two byte-string conversions accept only str and return a pointer into the
// string's own buffer, valid while the argument lives.
bool oneArgument(PyObject* args, const char* function, PyObject** arg) {
  // For "Probe_value" the format is "O:Probe_value", so a wrong count names that function.
  std::string format = std::string("O:") + function;
  return PyArg_ParseTuple(args, format.c_str(), arg) != 0;
}

PyObject* argumentError(const char* function, int position, const char* nativeType) {
  PyErr_Format(PyExc_TypeError, "in method '%s', argument %d of type '%s'", function,
               position, nativeType);
  // Always nullptr, so callers can return the call directly.
  return nullptr;
}

bool readOnlyStringArgument(PyObject* arg, bool noneAllowed, const char* function,
                            int position, const char** text) {
  // None is tested before the str check, which would refuse it.
  if (noneAllowed && arg == Py_None) {
    *text = nullptr;
    return true;
  }
  if (!PyString_Check(arg)) {
    argumentError(function, position, kReadOnlyString);
    return false;
  }
  *text = PyString_AS_STRING(arg);
  return true;
}

bool bytesArgument(PyObject* arg, const char* nativeType, const char* function, int position,
                   const char** data, Py_ssize_t* size) {
  if (!PyString_Check(arg)) {
    argumentError(function, position, nativeType);
    return false;
  }
  *data = PyString_AS_STRING(arg);
  *size = PyString_GET_SIZE(arg);
  return true;
}

}  // namespace swigrt
