// vorx_protocol_probe: a module for the tests of the binding call protocol. Each
// function puts one part of the protocol through its paces and returns what the
// protocol made of its arguments; none calls the storage library.
#include "pyrt/python_first.h"

#include "vorx/common/binding.h"
#include "vorx/common/call.h"
#include "vorx/common/handle_layout.h"
#include "vorx/common/results.h"

namespace {

vx::Binding binding("vorx_protocol_probe");
// A binding whose handle types were never imported, as when its module's import failed.
vx::Binding unimported_binding("vorx_protocol_probe");

PyObject* given_or_none(PyObject* value) {
  value = value ? value : Py_None;
  Py_INCREF(value);
  return value;
}

// exact3(a, b, c): three required arguments, returned as given.
PyObject* exact3(PyObject*, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_protocol_probe.exact3", {"a", "b", "c"});
  vx::Call call(binding, method);
  if (!call.parse(args, kwds)) return call.fail();
  return vx::tuple_result(
      {given_or_none(call.arg(0)), given_or_none(call.arg(1)), given_or_none(call.arg(2))});
}

// optional(a, b, c, d=None): one optional argument.
PyObject* optional(PyObject*, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_protocol_probe.optional", {"a", "b", "c", "d"}, 1);
  vx::Call call(binding, method);
  if (!call.parse(args, kwds)) return call.fail();
  return vx::tuple_result({given_or_none(call.arg(0)), given_or_none(call.arg(1)),
                           given_or_none(call.arg(2)), given_or_none(call.arg(3))});
}

// one(x): a single keyword-capable argument.
PyObject* one(PyObject*, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_protocol_probe.one", {"x"});
  vx::Call call(binding, method);
  if (!call.parse(args, kwds)) return call.fail();
  return given_or_none(call.arg(0));
}

PyObject* int32(PyObject*, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_protocol_probe.int32", {"value"});
  vx::Call call(binding, method);
  int32_t value;
  if (!call.parse(args, kwds) || !call.int32(0, &value)) return call.fail();
  return vx::int_result(value);
}

PyObject* int64(PyObject*, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_protocol_probe.int64", {"value"});
  vx::Call call(binding, method);
  int64_t value;
  if (!call.parse(args, kwds) || !call.int64(0, &value)) return call.fail();
  return vx::long_result(value);
}

// data(data, datalen): the datalen bytes the library would read.
PyObject* data(PyObject*, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_protocol_probe.data", {"data", "datalen"});
  vx::Call call(binding, method);
  const char* bytes;
  Py_ssize_t size;
  int32_t length;
  if (!call.parse(args, kwds) || !call.bytes(0, &bytes, &size) || !call.int32(1, &length) ||
      !call.length_within(1, length, 0, size))
    return call.fail();
  return PyString_FromStringAndSize(bytes, length);
}

PyObject* path(PyObject*, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_protocol_probe.path", {"path"});
  vx::Call call(binding, method);
  const char* name;
  if (!call.parse(args, kwds) || !call.path(0, &name)) return call.fail();
  return PyString_FromString(name);
}

// truth(flag=<absent>): 1 or 0, or 7 when left out.
PyObject* truth(PyObject*, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_protocol_probe.truth", {"flag"}, 1);
  vx::Call call(binding, method);
  int32_t flag;
  if (!call.parse(args, kwds) || !call.truth(0, &flag, 7)) return call.fail();
  return vx::int_result(flag);
}

// handles(txn, env, cursor, itab): the library pointers each gives.
PyObject* handles(PyObject*, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_protocol_probe.handles", {"txn", "env", "cursor", "itab"});
  vx::Call call(binding, method);
  VORX_TXN* txn;
  VORX_ENV* env;
  PyObject* cursor;
  VORX_ITAB_REC* itab;
  if (!call.parse(args, kwds) || !call.txn(0, &txn) || !call.env(1, &env) ||
      !call.cursor(2, &cursor) || !call.itab(3, &itab))
    return call.fail();
  return Py_BuildValue("(KKKK)", reinterpret_cast<unsigned long long>(txn),
                       reinterpret_cast<unsigned long long>(env),
                       reinterpret_cast<unsigned long long>(vx::cursor_pointer(cursor)),
                       reinterpret_cast<unsigned long long>(itab));
}

// unimported(txn=, env=, cursor=, itab=): the type test of each handle given, in a
// binding that has none of the handle types.
PyObject* unimported(PyObject*, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_protocol_probe.unimported", {"txn", "env", "cursor", "itab"}, 4);
  vx::Call call(unimported_binding, method);
  VORX_TXN* txn;
  VORX_ENV* env;
  PyObject* cursor;
  VORX_ITAB_REC* itab;
  if (!call.parse(args, kwds) || (call.given(0) && !call.txn(0, &txn)) ||
      (call.given(1) && !call.env(1, &env)) || (call.given(2) && !call.cursor(2, &cursor)) ||
      (call.given(3) && !call.itab(3, &itab)))
    return call.fail();
  Py_RETURN_NONE;
}

// ordered(txn, value): conversions come before type tests.
PyObject* ordered(PyObject*, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_protocol_probe.ordered", {"txn", "value"});
  vx::Call call(binding, method);
  VORX_TXN* txn;
  int32_t value;
  if (!call.parse(args, kwds) || !call.int32(1, &value) || !call.txn(0, &txn)) return call.fail();
  return vx::int_result(value);
}

// check(rc): hands rc to vorx_error.check.
PyObject* check(PyObject*, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_protocol_probe.check", {"rc"});
  vx::Call call(binding, method);
  int32_t rc;
  if (!call.parse(args, kwds) || !call.int32(0, &rc) || !call.check(rc)) return call.fail();
  Py_RETURN_NONE;
}

// make_cursor(pointer): a vorx_cursor holding pointer.
PyObject* make_cursor(PyObject*, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_protocol_probe.make_cursor", {"pointer"});
  vx::Call call(binding, method);
  int64_t pointer;
  if (!call.parse(args, kwds) || !call.int64(0, &pointer)) return call.fail();
  return vx::cursor_result(binding, reinterpret_cast<VORX_CURSOR*>(pointer));
}

// copy_out(buffer, length, capacity): a str of what a library reported in a buffer.
PyObject* copy_out(PyObject*, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_protocol_probe.copy_out", {"buffer", "length", "capacity"});
  vx::Call call(binding, method);
  const char* buffer;
  Py_ssize_t size;
  int32_t length, capacity;
  PyObject* result;
  if (!call.parse(args, kwds) || !call.bytes(0, &buffer, &size) || !call.int32(1, &length) ||
      !call.int32(2, &capacity) || !call.length_within(2, capacity, 0, size) ||
      (result = vx::bytes_result(buffer, length, capacity)) == nullptr)
    return call.fail();
  return result;
}

PyMethodDef functions[] = {
    {"exact3", VX_METHOD(exact3), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"optional", VX_METHOD(optional), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"one", VX_METHOD(one), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"int32", VX_METHOD(int32), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"int64", VX_METHOD(int64), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"data", VX_METHOD(data), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"path", VX_METHOD(path), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"truth", VX_METHOD(truth), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"handles", VX_METHOD(handles), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"unimported", VX_METHOD(unimported), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"ordered", VX_METHOD(ordered), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"check", VX_METHOD(check), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"make_cursor", VX_METHOD(make_cursor), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"copy_out", VX_METHOD(copy_out), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

VX_MODINIT(vorx_protocol_probe) {
  vx::BindingInit init(binding);
  if (!init.check_version() || !init.create() || !init.import_handle_types(true) ||
      !init.import_vorx_error() || !init.finish())
    return init.fail();
  for (PyMethodDef* def = functions; def->ml_name != nullptr; def++)
    if (!init.add_function(def)) return init.fail();
}
