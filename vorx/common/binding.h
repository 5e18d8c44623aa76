// Binding: what one binding module keeps for the call protocol, and BindingInit, the
// initialisation steps every binding module runs on top of the module frame's.
#pragma once

#include "pyrt/python_first.h"

#include "pyrt/module_frame.h"

namespace vx {

// One binding module's state for the protocol: its module frame, the handle types it
// imported and the name strings it uses. One per module, filled by BindingInit;
// read by the module's methods while they hold the interpreter lock.
struct Binding : ModuleFrame {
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

  explicit Binding(const char* name) : ModuleFrame(name) {}
};

// A handle type that the bindings import: where it comes from, its exact instance size,
// the name its type errors give (also while a failed import left it unset) and the
// Binding field that keeps it.
struct HandleType {
  const char* module;
  const char* attribute;
  const char* name;
  Py_ssize_t size;
  PyTypeObject* Binding::*field;
};

namespace handle_types {
extern const HandleType env, txn, lock, cursor, db, itab;
}  // namespace handle_types

// The initialisation of a binding module: the module frame's steps, and those that
// reach the storage library's Python companions.
class BindingInit : public ModuleInit {
 public:
  explicit BindingInit(Binding& binding) : ModuleInit(binding), binding_(binding) {}

  // The module frame's create, then the objects' locks' setup and the name strings
  // the protocol uses.
  bool create();
  // Imports the five vorx_bdb handle types and, with itab, vorx_itabm.pyITable,
  // each tested for its exact instance size. A module adds its record types only after
  // this: what its import runs can see the half-made module, and a record type taken
  // from it must not reach a method while the handle types it tests for are unset.
  bool import_handle_types(bool with_itab);
  // Imports vorx_error from the module vorx into the module's globals.
  bool import_vorx_error();

 private:
  PyTypeObject* import_type(const char* module_name, const char* attribute, Py_ssize_t size);

  Binding& binding_;
};

}  // namespace vx
