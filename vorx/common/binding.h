// Binding: what one binding module keeps for the call protocol, and ModuleInit,
// the initialisation steps every binding module runs.
#pragma once

#include "vorx/common/python_first.h"

namespace vx {

// One binding module's state for the protocol: its module, the handle types it
// imported and the name strings it uses. One per module, filled by ModuleInit;
// read by the module's methods while they hold the interpreter lock.
struct Binding {
  const char* module_name;  // "vorx_inode"

  PyObject* module = nullptr;    // owned
  PyObject* globals = nullptr;   // the module's dictionary
  PyObject* builtins = nullptr;  // the host's built-in module, owned

  // The handle types of vorx_bdb and vorx_itabm (itab only where imported), owned.
  PyTypeObject* env_type = nullptr;
  PyTypeObject* txn_type = nullptr;
  PyTypeObject* lock_type = nullptr;
  PyTypeObject* cursor_type = nullptr;
  PyTypeObject* db_type = nullptr;
  PyTypeObject* itab_type = nullptr;

  PyObject* empty_tuple = nullptr;  // calls a type or method without arguments
  PyObject* utf8_args = nullptr;    // ("utf-8",)
  PyObject* name_vorx_error = nullptr;
  PyObject* name_check = nullptr;
  PyObject* name_encode = nullptr;

  explicit Binding(const char* name) : module_name(name) {}
};

// The initialisation of a binding module, step by step; each step answers false
// with an exception set when it fails, and the caller then calls fail(). Called
// only from the module's init function.
class ModuleInit {
 public:
  explicit ModuleInit(Binding& binding) : binding_(binding) {}

  // Warns when the running host is not the 2.7 the module was built for.
  bool check_version();
  // Registers the module; sets __builtins__; creates the name strings.
  bool create();
  // Readies type and sets it as the module attribute name.
  bool add_type(const char* name, PyTypeObject* type);
  // Imports the five vorx_bdb handle types and, with itab, vorx_itabm.pyITable,
  // each tested for its exact instance size.
  bool import_handle_types(bool with_itab);
  // Imports vorx_error from the module vorx into the module's globals.
  bool import_vorx_error();
  // Sets a module attribute (takes the reference to value).
  bool add_object(const char* name, PyObject* value);
  // Adds a built-in function of the module (its __module__ the module's name).
  bool add_function(PyMethodDef* def);
  // Sets __test__; the last step.
  bool finish();
  // Ends a failed initialisation: traceback entry "init <module>", the module
  // released and removed from sys.modules so no half-made module is found later.
  void fail();

 private:
  PyTypeObject* import_type(const char* module_name, const char* attribute, Py_ssize_t size);

  Binding& binding_;
};

}  // namespace vx
