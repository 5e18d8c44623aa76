/*
 * Carries out the init steps of ModuleInit on a shared ModuleFrame. create registers the module
 * and records its module, globals and builtins; the add_ steps attach attributes; finish adds
 * __test__; fail takes a partly made module down again. create must come first, because the add_
 * steps and finish write into frame_.module.
 */
#include "pyrt/module_frame.h"

#include <string>

#include "pyrt/traceback.h"

namespace vx {

bool ModuleInit::check_version() {
  // Four bytes hold "2.7" and its NUL. running keeps only the first three characters of the host's
  // version string, so characters 0 and 2 (major and a one-digit minor) are compared.
  char built[4], running[4];
  PyOS_snprintf(built, sizeof built, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
  const char* version = Py_GetVersion();
  PyOS_snprintf(running, sizeof running, "%s", version);
  if (built[0] == running[0] && built[2] == running[2]) return true;
  char message[200];
  PyOS_snprintf(message, sizeof message,
                "compiletime version %s of module '%.100s' does not match runtime version %s",
                built, frame_.module_name, running);
  // False only when the warning filters turn the warning into an exception.
  return PyErr_WarnEx(PyExc_RuntimeWarning, message, 1) >= 0;
}

bool ModuleInit::create() {
  static PyMethodDef no_functions[] = {{nullptr, nullptr, 0, nullptr}};
  PyObject* module =
      Py_InitModule4(frame_.module_name, no_functions, nullptr, nullptr, PYTHON_API_VERSION);
  if (module == nullptr) return false;
  // Py_InitModule4 returns a borrowed reference; the increment gives the frame its own.
  Py_INCREF(module);
  replace(&frame_.module, module);
  frame_.globals = PyModule_GetDict(module);
  PyObject* builtins = PyImport_AddModule("__builtin__");
  Py_XINCREF(builtins);
  replace(&frame_.builtins, builtins);
  return builtins != nullptr && PyObject_SetAttrString(module, "__builtins__", builtins) == 0;
}

bool ModuleInit::add_type(const char* name, PyTypeObject* type) {
  if (PyType_Ready(type) < 0) return false;
  // PyModule_AddObject takes a reference, so this one is handed to the module attribute.
  Py_INCREF(type);
  return PyModule_AddObject(frame_.module, name, reinterpret_cast<PyObject*>(type)) == 0;
}

bool ModuleInit::add_object(const char* name, PyObject* value) {
  return value != nullptr && PyModule_AddObject(frame_.module, name, value) == 0;
}

bool ModuleInit::add_function(PyMethodDef* def) {
  PyObject* module_name = PyString_FromString(frame_.module_name);
  if (module_name == nullptr) return false;
  // The module name becomes the function's __module__; the function keeps its own reference, so
  // the local one is released on the next line.
  PyObject* function = PyCFunction_NewEx(def, nullptr, module_name);
  Py_DECREF(module_name);
  return add_object(def->ml_name, function);
}

bool ModuleInit::finish() { return add_object("__test__", PyDict_New()); }

void ModuleInit::fail() {
  std::string entry = std::string("init ") + frame_.module_name;
  // Before create succeeds there is nothing to undo, so this only makes sure some exception is
  // set.
  if (frame_.module == nullptr) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, entry.c_str());
    return;
  }
  add_traceback(entry.c_str(), frame_.globals, __FILE__, __LINE__);
  PyObject *type, *value, *tb;
  // The pending exception is set aside while sys.modules is edited, and any error from that
  // editing is cleared before it is restored.
  PyErr_Fetch(&type, &value, &tb);
  PyObject* modules = PyImport_GetModuleDict();
  // The entry is removed only when it is this module, so another module registered under the same
  // name is left in place.
  if (PyDict_GetItemString(modules, frame_.module_name) == frame_.module)
    PyDict_DelItemString(modules, frame_.module_name);
  PyErr_Clear();
  PyErr_Restore(type, value, tb);
  frame_.globals = nullptr;
  replace(&frame_.module, nullptr);
}

}  // namespace vx
