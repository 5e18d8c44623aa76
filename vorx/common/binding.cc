#include "vorx/common/binding.h"

#include <string>

#include "vorx/common/traceback.h"

namespace vx {
namespace {

// Stores value in *field, releasing what was there (an init may run again after
// a failed import).
template <class T>
void replace(T** field, PyObject* value) {
  PyObject* old = reinterpret_cast<PyObject*>(*field);
  *field = reinterpret_cast<T*>(value);
  Py_XDECREF(old);
}

}  // namespace

bool ModuleInit::check_version() {
  char built[4], running[4];
  PyOS_snprintf(built, sizeof built, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
  const char* version = Py_GetVersion();
  PyOS_snprintf(running, sizeof running, "%s", version);
  if (built[0] == running[0] && built[2] == running[2]) return true;
  char message[200];
  PyOS_snprintf(message, sizeof message,
                "compiletime version %s of module '%.100s' does not match runtime version %s",
                built, binding_.module_name, running);
  return PyErr_WarnEx(PyExc_RuntimeWarning, message, 1) >= 0;
}

bool ModuleInit::create() {
  static PyMethodDef no_functions[] = {{nullptr, nullptr, 0, nullptr}};
  PyObject* module =
      Py_InitModule4(binding_.module_name, no_functions, nullptr, nullptr, PYTHON_API_VERSION);
  if (module == nullptr) return false;
  Py_INCREF(module);
  replace(&binding_.module, module);
  binding_.globals = PyModule_GetDict(module);
  PyObject* builtins = PyImport_AddModule("__builtin__");
  Py_XINCREF(builtins);
  replace(&binding_.builtins, builtins);
  if (builtins == nullptr || PyObject_SetAttrString(module, "__builtins__", builtins) < 0)
    return false;
  replace(&binding_.name_vorx_error, PyString_InternFromString("vorx_error"));
  replace(&binding_.name_check, PyString_InternFromString("check"));
  replace(&binding_.name_encode, PyString_InternFromString("encode"));
  replace(&binding_.empty_tuple, PyTuple_New(0));
  replace(&binding_.utf8_args, Py_BuildValue("(s)", "utf-8"));
  return binding_.name_vorx_error && binding_.name_check && binding_.name_encode &&
         binding_.empty_tuple && binding_.utf8_args;
}

bool ModuleInit::add_type(const char* name, PyTypeObject* type) {
  if (PyType_Ready(type) < 0) return false;
  Py_INCREF(type);
  return PyModule_AddObject(binding_.module, name, reinterpret_cast<PyObject*>(type)) == 0;
}

PyTypeObject* ModuleInit::import_type(const char* module_name, const char* attribute,
                                      Py_ssize_t size) {
  PyObject* module = PyImport_ImportModule(module_name);
  if (module == nullptr) return nullptr;
  PyObject* found = PyObject_GetAttrString(module, attribute);
  Py_DECREF(module);
  if (found == nullptr) return nullptr;
  if (!PyType_Check(found)) {
    PyErr_Format(PyExc_TypeError, "%s.%s is not a type object", module_name, attribute);
  } else if (reinterpret_cast<PyTypeObject*>(found)->tp_basicsize != size) {
    // The bindings read fields at fixed offsets: any other size is a different layout.
    PyErr_Format(PyExc_ValueError, "%s.%s has the wrong size, try recompiling", module_name,
                 attribute);
  } else {
    return reinterpret_cast<PyTypeObject*>(found);
  }
  Py_DECREF(found);
  return nullptr;
}

bool ModuleInit::import_handle_types(bool with_itab) {
  struct Wanted {
    const char* module;
    const char* name;
    Py_ssize_t size;
    PyTypeObject** field;
  };
  const Wanted wanted[] = {
      {"vorx_bdb", "vorx_env", 128, &binding_.env_type},
      {"vorx_bdb", "vorx_txn", 32, &binding_.txn_type},
      {"vorx_bdb", "vorx_lock", 64, &binding_.lock_type},
      {"vorx_bdb", "vorx_cursor", 24, &binding_.cursor_type},
      {"vorx_bdb", "vorx_db", 24, &binding_.db_type},
      {"vorx_itabm", "pyITable", 128, &binding_.itab_type},
  };
  for (const Wanted& w : wanted) {
    if (w.field == &binding_.itab_type && !with_itab) break;
    PyTypeObject* type = import_type(w.module, w.name, w.size);
    if (type == nullptr) return false;
    replace(w.field, reinterpret_cast<PyObject*>(type));
  }
  return true;
}

bool ModuleInit::import_vorx_error() {
  PyObject* import = PyObject_GetAttrString(binding_.builtins, "__import__");
  PyObject* locals = PyDict_New();
  PyObject* fromlist = Py_BuildValue("[s]", "vorx_error");
  PyObject* vorx = nullptr;
  if (import != nullptr && locals != nullptr && fromlist != nullptr)
    vorx = PyObject_CallFunction(import, const_cast<char*>("sOOOi"), "vorx", binding_.globals,
                                 locals, fromlist, -1);
  Py_XDECREF(import);
  Py_XDECREF(locals);
  Py_XDECREF(fromlist);
  if (vorx == nullptr) return false;
  PyObject* error = PyObject_GetAttr(vorx, binding_.name_vorx_error);
  Py_DECREF(vorx);
  if (error == nullptr) {
    if (PyErr_ExceptionMatches(PyExc_AttributeError))
      PyErr_Format(PyExc_ImportError, "cannot import name %.230s", "vorx_error");
    return false;
  }
  int rc = PyDict_SetItem(binding_.globals, binding_.name_vorx_error, error);
  Py_DECREF(error);
  return rc == 0;
}

bool ModuleInit::add_object(const char* name, PyObject* value) {
  return value != nullptr && PyModule_AddObject(binding_.module, name, value) == 0;
}

bool ModuleInit::add_function(PyMethodDef* def) {
  PyObject* module_name = PyString_FromString(binding_.module_name);
  if (module_name == nullptr) return false;
  PyObject* function = PyCFunction_NewEx(def, nullptr, module_name);
  Py_DECREF(module_name);
  return add_object(def->ml_name, function);
}

bool ModuleInit::finish() { return add_object("__test__", PyDict_New()); }

void ModuleInit::fail() {
  std::string entry = std::string("init ") + binding_.module_name;
  if (binding_.module == nullptr) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, entry.c_str());
    return;
  }
  add_traceback(entry.c_str(), binding_.globals, __FILE__, __LINE__);
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyObject* modules = PyImport_GetModuleDict();
  if (PyDict_GetItemString(modules, binding_.module_name) == binding_.module)
    PyDict_DelItemString(modules, binding_.module_name);
  PyErr_Clear();
  PyErr_Restore(type, value, tb);
  binding_.globals = nullptr;
  replace(&binding_.module, nullptr);
}

}  // namespace vx
