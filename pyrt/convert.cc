#include "pyrt/convert.h"

#include <climits>

namespace vx {
namespace {

// The conversion method of an old-style instance (new reference), __int__ else
// __long__, found by name as the host finds them; null with nothing set when it has
// neither. Old-style instances fill every number slot whatever their class defines,
// so the slots can't tell.
PyObject* instance_conversion(PyObject* value, const char** via) {
  static const char* const kWords[] = {"int", "long"};
  static const char* const kNames[] = {"__int__", "__long__"};
  for (int i = 0; i < 2; i++) {
    PyObject* method = PyObject_GetAttrString(value, kNames[i]);
    if (method != nullptr) {
      *via = kWords[i];
      return method;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
  }
  return nullptr;
}

// value as an int or long object (new reference), through __int__ or __long__
// where it is neither.
PyObject* as_integer(PyObject* value) {
  if (PyInt_Check(value) || PyLong_Check(value)) {
    Py_INCREF(value);
    return value;
  }
  PyNumberMethods* number = Py_TYPE(value)->tp_as_number;
  const char* via = nullptr;
  PyObject* result = nullptr;
  if (PyInstance_Check(value)) {
    PyObject* method = instance_conversion(value, &via);
    if (method != nullptr) {
      result = PyObject_CallObject(method, nullptr);
      Py_DECREF(method);
    } else if (PyErr_Occurred()) {
      return nullptr;
    }
  } else if (number != nullptr && number->nb_int != nullptr) {
    via = "int";
    result = number->nb_int(value);
  } else if (number != nullptr && number->nb_long != nullptr) {
    via = "long";
    result = number->nb_long(value);
  }
  if (via == nullptr) {
    PyErr_SetString(PyExc_TypeError, "an integer is required");
    return nullptr;
  }
  if (result != nullptr && !PyInt_Check(result) && !PyLong_Check(result)) {
    PyErr_Format(PyExc_TypeError, "__%s__ returned non-%s (type %.200s)", via, via,
                 Py_TYPE(result)->tp_name);
    Py_CLEAR(result);
  }
  return result;
}

}  // namespace

bool to_int32(PyObject* value, int32_t* out) {
  PyObject* integer = as_integer(value);
  if (integer == nullptr) return false;
  long wide = PyInt_Check(integer) ? PyInt_AS_LONG(integer) : PyLong_AsLong(integer);
  Py_DECREF(integer);
  if (wide == -1 && PyErr_Occurred()) return false;
  if (wide < INT32_MIN || wide > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
    return false;
  }
  *out = static_cast<int32_t>(wide);
  return true;
}

bool to_uint32(PyObject* value, uint32_t* out) {
  PyObject* integer = as_integer(value);
  if (integer == nullptr) return false;
  // Only a long can lie beyond the 64-bit range; its sign says which message.
  int sign = PyInt_Check(integer) ? (PyInt_AS_LONG(integer) > 0) - (PyInt_AS_LONG(integer) < 0)
                                  : _PyLong_Sign(integer);
  bool wide = PyLong_Check(integer) && _PyLong_NumBits(integer) > 32;
  unsigned long number = sign > 0 && !wide ? PyLong_AsUnsignedLong(integer) : 0;
  Py_DECREF(integer);
  if (sign < 0) {
    PyErr_SetString(PyExc_OverflowError, "can't convert negative value to unsigned long");
    return false;
  }
  if (wide || number > UINT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to unsigned int");
    return false;
  }
  *out = static_cast<uint32_t>(number);
  return true;
}

bool to_int64(PyObject* value, int64_t* out) {
  PyObject* integer = as_integer(value);
  if (integer == nullptr) return false;
  PY_LONG_LONG wide = PyInt_Check(integer) ? PyInt_AS_LONG(integer) : PyLong_AsLongLong(integer);
  Py_DECREF(integer);
  if (wide == -1 && PyErr_Occurred()) return false;
  *out = wide;
  return true;
}

bool to_bytes(PyObject* value, const char** data, Py_ssize_t* size) {
  char* bytes;
  if (PyString_AsStringAndSize(value, &bytes, size) < 0) return false;
  *data = bytes;
  return true;
}

bool to_truth(PyObject* value, int32_t* out) {
  int truth = PyObject_IsTrue(value);
  if (truth < 0) return false;
  *out = truth;
  return true;
}

}  // namespace vx
