// ModuleFrame and ModuleInit: what a Python 2.7 extension module built on this runtime
// keeps of itself (its module, globals and the host's built-ins), and the steps of its
// initialisation that do not depend on what the module binds. A module owns one
// ModuleFrame; its init function fills it through a ModuleInit, and its methods read it
// while they hold the interpreter lock.
#pragma once

#include "pyrt/python_first.h"

namespace vx {

struct ModuleFrame {
  const char* module_name;  // "vorx_inode", "folioshot"

  PyObject* module = nullptr;    // owned
  PyObject* globals = nullptr;   // the module's dictionary
  PyObject* builtins = nullptr;  // the host's built-in module, owned

  explicit ModuleFrame(const char* name) : module_name(name) {}
};

// The initialisation of a module, step by step; each step answers false with an
// exception set when it fails, and the caller then calls fail(). Called only from the
// module's init function.
class ModuleInit {
 public:
  explicit ModuleInit(ModuleFrame& frame) : frame_(frame) {}

  // Warns when the running host is not the 2.7 the module was built for.
  bool check_version();
  // Registers the module and sets __builtins__.
  bool create();
  // Readies type and sets it as the module attribute name.
  bool add_type(const char* name, PyTypeObject* type);
  // Sets a module attribute (takes the reference to value).
  bool add_object(const char* name, PyObject* value);
  // Adds a built-in function of the module (its __module__ the module's name).
  bool add_function(PyMethodDef* def);
  // Sets __test__; the last step.
  bool finish();
  // Ends a failed initialisation: traceback entry "init <module>", the module
  // released and removed from sys.modules so no half-made module is found later.
  void fail();

 protected:
  // Stores value in *field, releasing what was there (an init may run again after a
  // failed import).
  template <class T>
  static void replace(T** field, PyObject* value) {
    PyObject* old = reinterpret_cast<PyObject*>(*field);
    *field = reinterpret_cast<T*>(value);
    Py_XDECREF(old);
  }

 private:
  ModuleFrame& frame_;
};

}  // namespace vx
