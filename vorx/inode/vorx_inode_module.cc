// Module vorx_inode: its initialisation and the type pyInode's construction,
// destruction and method table (the methods live in one file per family).
#include "pyrt/python_first.h"

#include <vector>

#include "pyrt/record_type.h"
#include "vorx/inode/py_inode.h"

namespace vorx_inode {

vx::Binding binding("vorx_inode");
PyTypeObject inode_type;

namespace {

// The constructor's arguments are not looked at; a new object is closed.
PyObject* inode_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* self = type->tp_alloc(type, 0);
  if (self != nullptr) reinterpret_cast<pyInode*>(self)->ino = 0;
  return self;
}

void inode_dealloc(PyObject* self) { vx::dealloc_closing(self, "inode_close", nullptr); }

// The families' tables joined in the type's table order.
PyMethodDef* method_table() {
  static std::vector<PyMethodDef> table;
  if (table.empty()) {
    for (PyMethodDef* family : {inode_quota_methods, bmap_methods, stat_methods, blobmap_methods,
                                dir_methods, eatr_methods, mapimsg_methods})
      for (PyMethodDef* def = family; def->ml_name != nullptr; def++) table.push_back(*def);
    table.push_back({nullptr, nullptr, 0, nullptr});
  }
  return table.data();
}

}  // namespace
}  // namespace vorx_inode

using namespace vorx_inode;

VX_MODINIT(vorx_inode) {
  vx::BindingInit init(binding);
  if (!init.check_version() || !init.create()) return init.fail();
  vx::init_record_type(&inode_type, "vorx_inode.pyInode", sizeof(pyInode), inode_new, inode_dealloc,
                       method_table());
  if (!init.import_handle_types(true) || !init.add_type("pyInode", &inode_type) ||
      !init.import_vorx_error() || !init.finish())
    return init.fail();
}
