// Module vorx_sinfo: its initialisation and the type pySInfo's destruction.
#include "pyrt/python_first.h"

#include "pyrt/record_type.h"
#include "vorx/sinfo/py_sinfo.h"

namespace vorx_sinfo {

// Not in the anonymous namespace, so sinfo_methods.cc reaches it through the extern in py_sinfo.h.
vx::Binding binding("vorx_sinfo");

namespace {

PyTypeObject sinfo_type;

void sinfo_dealloc(PyObject* self) {
  // Passes the method name to close with and this destructor's qualified name.
  vx::dealloc_closing(self, "sinfo_close", "vorx_sinfo.pySInfo.__dealloc__");
}

}  // namespace
}  // namespace vorx_sinfo

using namespace vorx_sinfo;

VX_MODINIT(vorx_sinfo) {
  vx::BindingInit init(binding);
  if (!init.check_version() || !init.create()) return init.fail();
  // Objects come from PyType_GenericNew, so no constructor code of this module runs on creation.
  vx::init_record_type(&sinfo_type, "vorx_sinfo.pySInfo", sizeof(pySInfo), PyType_GenericNew,
                       sinfo_dealloc, sinfo_methods);
  // import_handle_types is given false here. Each step after the type is filled returns
  // init.fail() at its first failure.
  if (!init.import_handle_types(false) || !init.add_type("pySInfo", &sinfo_type) ||
      !init.import_vorx_error() || !init.add_function(&sinfo_remove_def) || !init.finish())
    return init.fail();
}
