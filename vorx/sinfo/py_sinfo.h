// pySInfo: the Python object of module vorx_sinfo that embeds the library's sinfo
// state block for one database file. Used by the module's methods, with the
// interpreter lock held.
#pragma once

#include "pyrt/python_first.h"

#include <cstddef>
#include <cstdint>

#include "vorx/common/binding.h"
#include "vorx/common/object_lock.h"
#include "vorx64.h"

namespace vorx_sinfo {

struct pySInfo {
  PyObject_HEAD
  VORX_SINFO_REC sinfo_rec;  // opaque; the first argument of every library call
  int32_t opened;            // 1 while the block holds what a create call made
                             // (vx::open_db_record tells the other values)
  vx::ObjectLock lock;       // one library call at a time on the block
};

static_assert(offsetof(pySInfo, sinfo_rec) == 16, "pySInfo layout");

extern vx::Binding binding;

// The type's methods in table order, ending with a null entry; the module function.
extern PyMethodDef sinfo_methods[];
extern PyMethodDef sinfo_remove_def;

}  // namespace vorx_sinfo
