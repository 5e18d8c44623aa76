#include "pyrt/arguments.h"

#include <cstring>

#include "pyrt/convert.h"

namespace vx {
namespace {

// "%s() takes %s %zd positional argument%s (%zd given)".
bool count_error(const char* method, const char* bound, Py_ssize_t expected, Py_ssize_t given) {
  PyErr_Format(PyExc_TypeError, "%s() takes %s %zd positional argument%s (%zd given)", method,
               bound, expected, expected == 1 ? "" : "s", given);
  return false;
}

// A keyword as a str for a message: a unicode in the default encoding, with "?"
// for what it can't spell, as the host names keywords in its own messages.
PyObject* keyword_text(PyObject* key) {
  if (PyUnicode_Check(key)) return PyUnicode_AsEncodedString(key, nullptr, "replace");
  Py_INCREF(key);
  return key;
}

// The error for a keyword that no parameter left after the positional ones takes:
// match is the index of the parameter of that name, or -1.
bool keyword_error(Method& method, PyObject* key, int match) {
  PyObject* text = keyword_text(key);
  if (text == nullptr) return false;
  if (match >= 0)
    PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%s'",
                 method.name(), PyString_AS_STRING(text));
  else
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", method.name(),
                 PyString_AS_STRING(text));
  Py_DECREF(text);
  return false;
}

bool refuse_non_string(Method& method, PyObject* key) {
  if (PyString_Check(key) || PyUnicode_Check(key)) return true;
  PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", method.name());
  return false;
}

}  // namespace

Method::Method(const char* qualified, std::initializer_list<const char*> params, int optional)
    : qualified_(qualified),
      name_(std::strrchr(qualified, '.') ? std::strrchr(qualified, '.') + 1 : qualified),
      count_(static_cast<int>(params.size())),
      optional_(optional) {
  int i = 0;
  for (const char* param : params)
    if (i < kMaxParams) params_[i++] = param;
  if (count_ > kMaxParams) count_ = kMaxParams;
}

PyObject* Method::key(int i) {
  if (keys_[i] == nullptr) keys_[i] = PyString_InternFromString(params_[i]);
  return keys_[i];
}

bool parse_arguments(Method& method, PyObject* args, PyObject* kwds, std::nullptr_t) {
  Arguments none;
  return parse_arguments(method, args, kwds, none);
}

bool parse_arguments(Method& method, PyObject* args, PyObject* kwds, Arguments& argv) {
  const int count = method.count();
  const int required = method.required();
  const bool exact = required == count;
  const Py_ssize_t positional = PyTuple_GET_SIZE(args);
  const Py_ssize_t keywords = kwds ? PyDict_Size(kwds) : 0;

  if (positional > count)
    return count_error(method.name(), exact ? "exactly" : "at most", count, positional);
  if (keywords == 0 && positional < required)
    return count_error(method.name(), exact ? "exactly" : "at least", required, positional);
  for (Py_ssize_t i = 0; i < positional; i++) argv.hold(i, PyTuple_GET_ITEM(args, i));
  if (keywords == 0) return true;

  Py_ssize_t used = 0;
  for (int i = static_cast<int>(positional); i < count; i++) {
    PyObject* key = method.key(i);
    if (key == nullptr) return false;
    argv.hold(i, PyDict_GetItem(kwds, key));
    if (argv[i] != nullptr)
      used++;
    else if (i < required)
      return count_error(method.name(), exact ? "exactly" : "at least", required, i);
  }
  if (used == keywords) return true;

  // Some keywords matched no remaining parameter: say what is wrong with the first.
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(kwds, &pos, &key, &value)) {
    if (!refuse_non_string(method, key)) return false;
    Py_INCREF(key);  // a str subclass's __eq__ below may empty the dict
    int match = -1;
    for (int i = 0; i < count && match < 0; i++) {
      PyObject* name = method.key(i);
      int equal = name ? PyObject_RichCompareBool(key, name, Py_EQ) : -1;
      if (equal < 0)
        PyErr_Clear();
      else if (equal)
        match = i;
    }
    const bool taken = match >= positional;  // by the lookup above
    if (!taken) keyword_error(method, key, match);
    Py_DECREF(key);
    if (!taken) return false;
  }
  return true;
}

bool refuse_keywords(Method& method, PyObject* kwds) {
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  if (kwds == nullptr || !PyDict_Next(kwds, &pos, &key, &value)) return true;
  return refuse_non_string(method, key) && keyword_error(method, key, -1);
}

bool path_argument(Method& method, int i, PyObject* value, const char** path) {
  Py_ssize_t size;
  if (!to_bytes(value, path, &size)) return false;
  if (std::strlen(*path) == static_cast<size_t>(size)) return true;
  PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a path without NUL bytes",
               method.name(), method.param(i));
  return false;
}

}  // namespace vx
