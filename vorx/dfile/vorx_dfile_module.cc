// Module vorx_dfile: its initialisation and the type pyDFile's destruction.
#include "pyrt/python_first.h"

#include "pyrt/record_type.h"
#include "vorx/dfile/py_dfile.h"

namespace vorx_dfile {

vx::Binding binding("vorx_dfile");

namespace {

// Zero-filled until import, when init_record_type fills it.
PyTypeObject dfile_type;

void dfile_dealloc(PyObject* self) {
  // Deallocation runs dfile_close first, and a failed close is reported under this traceback name.
  vx::dealloc_closing(self, "dfile_close", "vorx_dfile.pyDFile.__dealloc__");
}

}  // namespace
}  // namespace vorx_dfile

using namespace vorx_dfile;

VX_MODINIT(vorx_dfile) {
  vx::BindingInit init(binding);
  if (!init.check_version() || !init.create()) return init.fail();
  // The type is filled after the module is created and before it is added. A retried import finds
  // the type already ready and leaves it as it is.
  vx::init_record_type(&dfile_type, "vorx_dfile.pyDFile", sizeof(pyDFile), PyType_GenericNew,
                       dfile_dealloc, dfile_methods);
  if (!init.import_handle_types(false) || !init.add_type("pyDFile", &dfile_type) ||
      !init.import_vorx_error() || !init.add_function(&dfile_remove_def) || !init.finish())
    return init.fail();
}
