// Module vorx_aclsis: its initialisation and the type pyACLSIS's destruction.
#include "pyrt/python_first.h"

#include "pyrt/record_type.h"
#include "vorx/aclsis/py_aclsis.h"

namespace vorx_aclsis {

// Shared with the methods file through the extern in py_aclsis.h and set up by BindingInit during
// module initialisation.
vx::Binding binding("vorx_aclsis");

namespace {

// Filled in by init_record_type during module initialisation, before add_type registers it.
PyTypeObject aclsis_type;

void aclsis_dealloc(PyObject* self) {
  vx::dealloc_closing(self, "aclsis_close", "vorx_aclsis.pyACLSIS.__dealloc__");
}

}  // namespace
}  // namespace vorx_aclsis

using namespace vorx_aclsis;

VX_MODINIT(vorx_aclsis) {
  vx::BindingInit init(binding);
  // Each step short-circuits: the first failure returns init.fail(), and the later steps, such as
  // adding the type, never run.
  if (!init.check_version() || !init.create()) return init.fail();
  vx::init_record_type(&aclsis_type, "vorx_aclsis.pyACLSIS", sizeof(pyACLSIS), PyType_GenericNew,
                       aclsis_dealloc, aclsis_methods);
  if (!init.import_handle_types(false) || !init.add_type("pyACLSIS", &aclsis_type) ||
      !init.import_vorx_error() || !init.add_function(&aclsis_remove_def) || !init.finish())
    return init.fail();
}
