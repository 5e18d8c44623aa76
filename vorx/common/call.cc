/*
 * Implements the call protocol declared beside it. A Call holds the parsed arguments and converts
 * them by index. It tests handle arguments against the types the Binding imported and reads their
 * library pointers at fixed offsets. It then judges the library's return code through
 * vorx_error.check. At most one ObjectLock is held at a time, and the refusals, check and fail
 * release it first. fail is the single error exit and adds a traceback entry unless a type test
 * refused.
 */
#include "vorx/common/call.h"

#include <cstring>

#include "pyrt/convert.h"
#include "pyrt/traceback.h"
#include "vorx/common/handle_layout.h"

namespace vx {
namespace {

// Traceback entries show only the part after the last slash, e.g. vorx/common/call.cc gives
// call.cc.
const char* basename(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// callable(arg), made as the interpreter makes a call of a built-in function that
// takes one argument: straight to its C function, without an argument tuple (what
// the companion's check is); any other callable through the host's call.
PyObject* call_with(PyObject* callable, PyObject* arg) {
  // The flags are masked of the class, static and coexist bits, so a METH_O function declared with
  // any of them still takes the direct path.
  if (PyCFunction_Check(callable) &&
      (PyCFunction_GET_FLAGS(callable) & ~(METH_CLASS | METH_STATIC | METH_COEXIST)) == METH_O)
    return PyCFunction_GET_FUNCTION(callable)(PyCFunction_GET_SELF(callable), arg);
  return PyObject_CallFunctionObjArgs(callable, arg, nullptr);
}

}  // namespace

Call::Call(Binding& binding, Method& method) : binding_(binding), method_(method) {}

Call::Call(Binding& binding, Method& method, PyObject* only_arg)
    : binding_(binding), method_(method) {
  // The host already parsed the single argument, so it is held at index 0 without parse.
  argv_.hold(0, only_arg);
}

bool Call::parse(PyObject* args, PyObject* kwds) {
  return parse_arguments(method_, args, kwds, argv_);
}

bool Call::int32(int i, int32_t* out) { return to_int32(argv_[i], out); }

bool Call::int64(int i, int64_t* out) { return to_int64(argv_[i], out); }

bool Call::bytes(int i, const char** data, Py_ssize_t* size) {
  return to_bytes(argv_[i], data, size);
}

bool Call::path(int i, const char** path) { return path_argument(method_, i, argv_[i], path); }

bool Call::truth(int i, int32_t* out, int32_t otherwise) {
  // An optional argument that was left out is null in argv_ and gets the caller's default.
  if (argv_[i] == nullptr) {
    *out = otherwise;
    return true;
  }
  return to_truth(argv_[i], out);
}

bool Call::length_within(int length_index, int32_t length, int bytes_index, Py_ssize_t size) {
  // Worked: with size 3, lengths 0 to 3 pass, while 4 or -1 raise ValueError naming both
  // parameters.
  if (length >= 0 && length <= size) return true;
  let_go();
  PyErr_Format(PyExc_ValueError, "%s() argument '%s' is %d, outside 0..%zd (the length of '%s')",
               method_.name(), method_.param(length_index), length, size,
               method_.param(bytes_index));
  return false;
}

bool Call::refuse_type(int i, const char* expected, PyObject* given) {
  let_go();
  PyErr_Format(PyExc_TypeError, "Argument '%s' has incorrect type (expected %s, got %s)",
               method_.param(i), expected, Py_TYPE(given)->tp_name);
  // Clearing traceback_ makes fail skip its traceback entry for this call.
  traceback_ = false;
  return false;
}

bool Call::instance(int i, PyTypeObject* type, bool none_ok, PyObject** out) {
  PyObject* given = argv_[i];
  // None is tested before the type, so with none_ok it passes even though it is no instance of the
  // type.
  if (none_ok && given == Py_None) {
    *out = nullptr;
    return true;
  }
  if (!PyObject_TypeCheck(given, type)) return refuse_type(i, type->tp_name, given);
  *out = given;
  return true;
}

bool Call::handle(int i, const HandleType& type, PyObject** out) {
  PyTypeObject* imported = binding_.*type.field;
  // A type that a failed import never took passes nothing.
  if (imported == nullptr) return refuse_type(i, type.name, argv_[i]);
  return instance(i, imported, false, out);
}

bool Call::txn(int i, VORX_TXN** txnp) {
  PyObject* txn;
  if (!handle(i, handle_types::txn, &txn)) return false;
  *txnp = reinterpret_cast<TxnLayout*>(txn)->txnp;
  return true;
}

bool Call::env(int i, VORX_ENV** envp) {
  PyObject* env;
  if (!handle(i, handle_types::env, &env)) return false;
  *envp = reinterpret_cast<EnvLayout*>(env)->envp;
  return true;
}

bool Call::cursor(int i, PyObject** cursor) { return handle(i, handle_types::cursor, cursor); }

bool Call::cursor(int i, VORX_CURSOR** cursorp) {
  PyObject* cursor;
  if (!handle(i, handle_types::cursor, &cursor)) return false;
  *cursorp = cursor_pointer(cursor);
  return true;
}

bool Call::itab(int i, VORX_ITAB_REC** itab_rec) {
  PyObject* itab;
  if (!handle(i, handle_types::itab, &itab)) return false;
  *itab_rec = &reinterpret_cast<ITableLayout*>(itab)->itab_rec;
  return true;
}

bool Call::hold(ObjectLock& lock) {
  // Asking again for the lock already held does nothing, so a method may call hold repeatedly. A
  // different lock is released before this one is waited for, so at most one is held.
  if (held_ == &lock) return true;
  let_go();
  lock.acquire();
  held_ = &lock;
  return true;
}

void Call::let_go() {
  // With nothing held this is a no-op, which lets the destructor and every error path call it
  // freely.
  if (held_ == nullptr) return;
  held_->release();
  held_ = nullptr;
}

bool Call::check(int rc) {
  let_go();
  // PyDict_GetItem returns a borrowed reference and sets no exception on a miss, so a missing name
  // falls through to the built-ins' dictionary.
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
  // If the code object cannot be made, result stays null and that exception is answered.
  PyObject* code = PyInt_FromLong(rc);
  PyObject* result = code ? call_with(check, code) : nullptr;
  Py_XDECREF(code);
  Py_DECREF(check);
  if (result == nullptr) return false;
  // check's own return value is dropped; only whether it raised counts.
  Py_DECREF(result);
  return true;
}

PyObject* Call::fail(const char* file, int line) {
  let_go();
  // file and line default to the caller's position through the builtins in the declaration.
  if (traceback_) add_traceback(method_.qualified(), binding_.globals, basename(file), line);
  return nullptr;
}

}  // namespace vx
