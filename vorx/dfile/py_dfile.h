// pyDFile: the Python object of module vorx_dfile that embeds the library's dfile
// state block for one database file. Used by the module's methods, with the
// interpreter lock held.
#pragma once

#include "pyrt/python_first.h"

#include <cstddef>
#include <cstdint>

#include "vorx/common/binding.h"
#include "vorx/common/object_lock.h"
#include "vorx64.h"

namespace vorx_dfile {

struct pyDFile {
  PyObject_HEAD
  VORX_DFILE_REC dfile_rec;  // opaque; the first argument of every library call
  int32_t opened;            // 1 while the block holds what a create call made
                             // (vx::open_db_record tells the other values)
  vx::ObjectLock lock;       // one library call at a time on the block
};

static_assert(offsetof(pyDFile, dfile_rec) == 16, "pyDFile layout");

extern vx::Binding binding;

// The type's methods in table order, ending with a null entry; the module function.
extern PyMethodDef dfile_methods[];
extern PyMethodDef dfile_remove_def;

}  // namespace vorx_dfile
