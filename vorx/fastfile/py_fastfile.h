// pyFastFile: the Python object of module vorx_fastfile that holds one library
// fast-file handle, made by its constructor and given back by close. Used by the
// module's methods, with the interpreter lock held.
#pragma once

#include "pyrt/python_first.h"

#include "vorx/common/binding.h"
#include "vorx/common/object_lock.h"
#include "vorx64.h"

namespace vorx_fastfile {

struct pyFastFile {
  PyObject_HEAD
  VORX_FASTFILE* ffile;  // null before the create call passed check, and after close;
                         // read and written holding lock
  vx::ObjectLock lock;   // one library call at a time on the handle
};

extern vx::Binding binding;

// The constructor; the type's methods in table order, ending with a null entry;
// the module function.
PyObject* fastfile_new(PyTypeObject* type, PyObject* args, PyObject* kwds);
extern PyMethodDef fastfile_methods[];
extern PyMethodDef ffile_delete_def;

}  // namespace vorx_fastfile
