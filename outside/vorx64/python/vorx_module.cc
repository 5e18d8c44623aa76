// Module vorx: vorx_error, the exception of the storage library, and its check.
//
//   vorx_error.check(rc)   returns None for VORX_OK, else raises vorx_error(rc, text)
//   vorx_error             an EnvironmentError: errno is the code, strerror its text
// The module also names the library's codes (VORX_OK, VORX_EINVAL, ...).
#include "python/companion.h"

namespace {

PyObject* vorx_error;

// Converts code with PyInt_AsLong and passes on its error for a non-integer; VORX_OK gives None,
// and any other code raises vorx_error with the tuple (rc, vorx_strerror text), which
// EnvironmentError splits into errno and strerror.
PyObject* check(PyObject*, PyObject* code) {
  long rc = PyInt_AsLong(code);
  if (rc == -1 && PyErr_Occurred()) return nullptr;
  if (rc == VORX_OK) Py_RETURN_NONE;
  PyObject* args = Py_BuildValue("(ls)", rc, vorx_strerror(static_cast<int>(rc)));
  if (args != nullptr) {
    PyErr_SetObject(vorx_error, args);
    Py_DECREF(args);
  }
  return nullptr;
}

PyMethodDef check_def = {"check", check, METH_O, nullptr};

const struct {
  const char* name;
  int value;
} kCodes[] = {
    {"VORX_OK", VORX_OK},
    {"VORX_EINVAL", VORX_EINVAL},
    {"VORX_EBADBLOCK", VORX_EBADBLOCK},
    {"VORX_EBADENV", VORX_EBADENV},
    {"VORX_EBADTXN", VORX_EBADTXN},
    {"VORX_EBADCURSOR", VORX_EBADCURSOR},
    {"VORX_ENOENT", VORX_ENOENT},
    {"VORX_ENOTINIT", VORX_ENOTINIT},
    {"VORX_ECORRUPT", VORX_ECORRUPT},
    {"VORX_EDQUOT", VORX_EDQUOT},
    {"VORX_EOVERFLOW", VORX_EOVERFLOW},
    {"VORX_EBUSY", VORX_EBUSY},
    {"VORX_EIO", VORX_EIO},
    {"VORX_EFORMAT", VORX_EFORMAT},
    {"VORX_EEXIST", VORX_EEXIST},
    {"VORX_ENOTIMPL", VORX_ENOTIMPL},
};

}  // namespace

COMPANION_MODINIT(vorx) {
  static PyMethodDef no_functions[] = {{nullptr, nullptr, 0, nullptr}};
  PyObject* module = Py_InitModule4("vorx", no_functions, nullptr, nullptr, PYTHON_API_VERSION);
  if (module == nullptr) return;
  PyObject* function = PyCFunction_New(&check_def, nullptr);
  // As a static method in the class dict, check is called on vorx_error itself with just rc.
  PyObject* method = function ? PyStaticMethod_New(function) : nullptr;
  PyObject* dict = method ? Py_BuildValue("{sO}", "check", method) : nullptr;
  Py_XDECREF(function);
  Py_XDECREF(method);
  if (dict == nullptr) return;
  // dict becomes the class dict of the new exception, which is how check appears on it.
  vorx_error =
      PyErr_NewException(const_cast<char*>("vorx.vorx_error"), PyExc_EnvironmentError, dict);
  Py_DECREF(dict);
  if (vorx_error == nullptr) return;
  // One reference goes to the module, which PyModule_AddObject takes over; the global keeps the
  // other for check.
  Py_INCREF(vorx_error);
  if (PyModule_AddObject(module, "vorx_error", vorx_error) < 0) return;
  // Stops at the first constant that cannot be added.
  for (const auto& code : kCodes)
    if (PyModule_AddIntConstant(module, code.name, code.value) < 0) return;
}
