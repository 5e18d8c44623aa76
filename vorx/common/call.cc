#include "vorx/common/call.h"

#include <cstring>

#include "vorx/common/convert.h"
#include "vorx/common/handle_layout.h"
#include "vorx/common/traceback.h"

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

const char* basename(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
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

Call::Call(Binding& binding, Method& method) : binding_(binding), method_(method) {}

Call::Call(Binding& binding, Method& method, PyObject* only_arg)
    : binding_(binding), method_(method) {
  argv_[0] = only_arg;
}

bool Call::parse(PyObject* args, PyObject* kwds) {
  const int count = method_.count();
  const int required = method_.required();
  const bool exact = required == count;
  const Py_ssize_t positional = PyTuple_GET_SIZE(args);
  const Py_ssize_t keywords = kwds ? PyDict_Size(kwds) : 0;

  if (positional > count)
    return count_error(method_.name(), exact ? "exactly" : "at most", count, positional);
  if (keywords == 0 && positional < required)
    return count_error(method_.name(), exact ? "exactly" : "at least", required, positional);
  for (Py_ssize_t i = 0; i < positional; i++) argv_[i] = PyTuple_GET_ITEM(args, i);
  if (keywords == 0) return true;

  Py_ssize_t used = 0;
  for (int i = static_cast<int>(positional); i < count; i++) {
    PyObject* key = method_.key(i);
    if (key == nullptr) return false;
    argv_[i] = PyDict_GetItem(kwds, key);
    if (argv_[i] != nullptr)
      used++;
    else if (i < required)
      return count_error(method_.name(), exact ? "exactly" : "at least", required, i);
  }
  if (used == keywords) return true;

  // Some keywords matched no remaining parameter: say what is wrong with the first.
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(kwds, &pos, &key, &value)) {
    if (!PyString_Check(key) && !PyUnicode_Check(key)) {
      PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", method_.name());
      return false;
    }
    int match = -1;
    for (int i = 0; i < count && match < 0; i++) {
      PyObject* name = method_.key(i);
      int equal = name ? PyObject_RichCompareBool(key, name, Py_EQ) : -1;
      if (equal < 0)
        PyErr_Clear();
      else if (equal)
        match = i;
    }
    if (match >= positional) continue;  // taken by the lookup above
    PyObject* text = keyword_text(key);
    if (text == nullptr) return false;
    if (match >= 0)
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%s'",
                   method_.name(), PyString_AS_STRING(text));
    else
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", method_.name(),
                   PyString_AS_STRING(text));
    Py_DECREF(text);
    return false;
  }
  return true;
}

bool Call::int32(int i, int32_t* out) { return to_int32(argv_[i], out); }

bool Call::int64(int i, int64_t* out) { return to_int64(argv_[i], out); }

bool Call::bytes(int i, const char** data, Py_ssize_t* size) {
  return to_bytes(argv_[i], data, size);
}

bool Call::path(int i, const char** path) {
  Py_ssize_t size;
  if (!to_bytes(argv_[i], path, &size)) return false;
  if (std::strlen(*path) != static_cast<size_t>(size)) {
    // The library reads paths up to their first NUL: such a name would reach another file.
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a path without NUL bytes",
                 method_.name(), method_.param(i));
    return false;
  }
  return true;
}

bool Call::truth(int i, int32_t* out, int32_t otherwise) {
  if (argv_[i] == nullptr) {
    *out = otherwise;
    return true;
  }
  return to_truth(argv_[i], out);
}

bool Call::length_within(int length_index, int32_t length, int bytes_index, Py_ssize_t size) {
  if (length >= 0 && length <= size) return true;
  PyErr_Format(PyExc_ValueError, "%s() argument '%s' is %d, outside 0..%zd (the length of '%s')",
               method_.name(), method_.param(length_index), length, size,
               method_.param(bytes_index));
  return false;
}

bool Call::refuse_type(int i, PyTypeObject* expected, PyObject* given) {
  PyErr_Format(PyExc_TypeError, "Argument '%s' has incorrect type (expected %s, got %s)",
               method_.param(i), expected->tp_name, Py_TYPE(given)->tp_name);
  traceback_ = false;
  return false;
}

bool Call::instance(int i, PyTypeObject* type, bool none_ok, PyObject** out) {
  PyObject* given = argv_[i];
  if (none_ok && given == Py_None) {
    *out = nullptr;
    return true;
  }
  if (!PyObject_TypeCheck(given, type)) return refuse_type(i, type, given);
  *out = given;
  return true;
}

bool Call::txn(int i, VORX_TXN** txnp) {
  PyObject* txn;
  if (!instance(i, binding_.txn_type, false, &txn)) return false;
  *txnp = reinterpret_cast<TxnLayout*>(txn)->txnp;
  return true;
}

bool Call::env(int i, VORX_ENV** envp) {
  PyObject* env;
  if (!instance(i, binding_.env_type, false, &env)) return false;
  *envp = reinterpret_cast<EnvLayout*>(env)->envp;
  return true;
}

bool Call::cursor(int i, PyObject** cursor) {
  return instance(i, binding_.cursor_type, false, cursor);
}

bool Call::cursor(int i, VORX_CURSOR** cursorp) {
  PyObject* cursor;
  if (!instance(i, binding_.cursor_type, false, &cursor)) return false;
  *cursorp = cursor_pointer(cursor);
  return true;
}

bool Call::itab(int i, VORX_ITAB_REC** itab_rec) {
  PyObject* itab;
  if (!instance(i, binding_.itab_type, false, &itab)) return false;
  *itab_rec = &reinterpret_cast<ITableLayout*>(itab)->itab_rec;
  return true;
}

bool Call::check(int rc) {
  PyObject* error =
      binding_.globals ? PyDict_GetItem(binding_.globals, binding_.name_vorx_error) : nullptr;
  if (error == nullptr && binding_.builtins != nullptr)
    error = PyDict_GetItem(PyModule_GetDict(binding_.builtins), binding_.name_vorx_error);
  if (error == nullptr) {
    PyErr_Format(PyExc_NameError, "name '%s' is not defined", "vorx_error");
    return false;
  }
  Py_INCREF(error);  // check may change the globals it came from
  PyObject* check = PyObject_GetAttr(error, binding_.name_check);
  Py_DECREF(error);
  if (check == nullptr) return false;
  PyObject* code = PyInt_FromLong(rc);
  PyObject* result = code ? PyObject_CallFunctionObjArgs(check, code, nullptr) : nullptr;
  Py_XDECREF(code);
  Py_DECREF(check);
  if (result == nullptr) return false;
  Py_DECREF(result);
  return true;
}

PyObject* Call::fail(const char* file, int line) {
  if (traceback_) add_traceback(method_.qualified(), binding_.globals, basename(file), line);
  return nullptr;
}

}  // namespace vx
