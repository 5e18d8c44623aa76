// Module vorx_fastfile: its initialisation, its constants and the type
// pyFastFile's destruction.
#include "pyrt/python_first.h"

#include "pyrt/record_type.h"
#include "vorx/fastfile/py_fastfile.h"

namespace vorx_fastfile {

// The module's one binding, shared through the extern in py_fastfile.h by every vx::Call of the
// fastfile methods and by fastfile_new.
vx::Binding binding("vorx_fastfile");

namespace {

PyTypeObject fastfile_type;

void fastfile_dealloc(PyObject* self) {
  // Passes the name "close", the entry fastfile_close backs; that method returns at once on a null
  // handle, as fastfile_new leaves it when creation fails.
  vx::dealloc_closing(self, "close", "vorx_fastfile.pyFastFile.__dealloc__");
}

// Values for callers: the modes of ffile_open, the lazy flag of the constructor.
bool add_constants(vx::BindingInit& init) {
  // The && chain stops at the first add that fails and returns false, which makes the module's
  // init return init.fail().
  return init.add_object("VORX_MAGIC", PyString_FromString("vorx")) &&
         init.add_object("OPEN_READ", PyInt_FromLong(VORX_FF_READ)) &&
         init.add_object("OPEN_WRITE", PyInt_FromLong(VORX_FF_WRITE)) &&
         init.add_object("FF_LAZY", PyInt_FromLong(1)) &&
         init.add_object("FF_NORMAL", PyInt_FromLong(0)) &&
         init.add_object("SECTOR_SZ", PyInt_FromLong(512));
}

}  // namespace
}  // namespace vorx_fastfile

using namespace vorx_fastfile;

VX_MODINIT(vorx_fastfile) {
  vx::BindingInit init(binding);
  if (!init.check_version() || !init.create()) return init.fail();
  vx::init_record_type(&fastfile_type, "vorx_fastfile.pyFastFile", sizeof(pyFastFile),
                       fastfile_new, fastfile_dealloc, fastfile_methods);
  if (!init.import_handle_types(false) || !init.add_type("pyFastFile", &fastfile_type) ||
      !init.import_vorx_error() || !init.add_function(&ffile_delete_def) ||
      !add_constants(init) || !init.finish())
    return init.fail();
}
