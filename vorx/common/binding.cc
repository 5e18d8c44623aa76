/*
 * Fills a Binding during module initialisation. create makes the interned names and the constant
 * argument objects. import_handle_types loads each handle type from its companion module through
 * import_type, which refuses a non-type or a type whose instance size differs. import_vorx_error
 * binds the companion's error class into the module's globals. Each step answers false with a
 * Python exception set.
 */
#include "vorx/common/binding.h"

#include <initializer_list>

#include "vorx/common/object_lock.h"

namespace vx {

namespace handle_types {
const HandleType env{"vorx_bdb", "vorx_env", "vorx_bdb.vorx_env", 128, &Binding::env_type};
const HandleType txn{"vorx_bdb", "vorx_txn", "vorx_bdb.vorx_txn", 32, &Binding::txn_type};
const HandleType lock{"vorx_bdb", "vorx_lock", "vorx_bdb.vorx_lock", 64, &Binding::lock_type};
const HandleType cursor{"vorx_bdb", "vorx_cursor", "vorx_bdb.vorx_cursor", 24,
                        &Binding::cursor_type};
const HandleType db{"vorx_bdb", "vorx_db", "vorx_bdb.vorx_db", 24, &Binding::db_type};
const HandleType itab{"vorx_itabm", "pyITable", "vorx_itabm.pyITable", 128, &Binding::itab_type};
}  // namespace handle_types

bool BindingInit::create() {
  // The frame's own setup comes first; when it fails, none of the binding's objects is made.
  if (!ModuleInit::create()) return false;
  ObjectLock::setup();
  replace(&binding_.name_vorx_error, PyString_InternFromString("vorx_error"));
  replace(&binding_.name_check, PyString_InternFromString("check"));
  replace(&binding_.name_encode, PyString_InternFromString("encode"));
  replace(&binding_.empty_tuple, PyTuple_New(0));
  replace(&binding_.utf8_args, Py_BuildValue("(s)", "utf-8"));
  // Any object that could not be made is null here, so one failed allocation makes the whole
  // create answer false with its exception set.
  return binding_.name_vorx_error && binding_.name_check && binding_.name_encode &&
         binding_.empty_tuple && binding_.utf8_args;
}

PyTypeObject* BindingInit::import_type(const char* module_name, const char* attribute,
                                       Py_ssize_t size) {
  PyObject* module = PyImport_ImportModule(module_name);
  if (module == nullptr) return nullptr;
  // Only the attribute is kept; the module reference is dropped right after it is read.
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
    // On success the caller receives the new reference that PyObject_GetAttrString returned.
    return reinterpret_cast<PyTypeObject*>(found);
  }
  // Both refusals drop that reference after setting their exception.
  Py_DECREF(found);
  return nullptr;
}

bool BindingInit::import_handle_types(bool with_itab) {
  using namespace handle_types;
  // itab is listed last, so the break below skips it alone; the other five are tried in order
  // until one fails.
  for (const HandleType* wanted : {&env, &txn, &lock, &cursor, &db, &itab}) {
    if (wanted == &itab && !with_itab) break;
    PyTypeObject* type = import_type(wanted->module, wanted->attribute, wanted->size);
    // A failure leaves the types already imported in place and the later ones unset.
    if (type == nullptr) return false;
    // The pointer to member selects the Binding field the table names, e.g. &Binding::txn_type for
    // handle_types::txn.
    replace(&(binding_.*wanted->field), reinterpret_cast<PyObject*>(type));
  }
  return true;
}

bool BindingInit::import_vorx_error() {
  // Does the equivalent of "from vorx import vorx_error" through the built-in __import__, with the
  // module's globals, an empty locals dict, a fromlist naming vorx_error and level -1 (the Python
  // 2 relative-then-absolute search).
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
  // Each temporary is dropped whether or not the call was made; a null from any of them leaves its
  // exception set.
  if (vorx == nullptr) return false;
  PyObject* error = PyObject_GetAttr(vorx, binding_.name_vorx_error);
  Py_DECREF(vorx);
  if (error == nullptr) {
    // A missing attribute is reported as the interpreter reports a failed from-import; other
    // errors pass through unchanged.
    if (PyErr_ExceptionMatches(PyExc_AttributeError))
      PyErr_Format(PyExc_ImportError, "cannot import name %.230s", "vorx_error");
    return false;
  }
  // PyDict_SetItem takes its own reference, so the one from the attribute lookup is dropped either
  // way.
  int rc = PyDict_SetItem(binding_.globals, binding_.name_vorx_error, error);
  Py_DECREF(error);
  return rc == 0;
}

}  // namespace vx
