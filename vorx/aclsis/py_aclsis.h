// pyACLSIS: the Python object of module vorx_aclsis that embeds the library's
// ACL-store state block for one database file. Used by the module's methods, with
// the interpreter lock held.
#pragma once

#include "pyrt/python_first.h"

#include <cstddef>
#include <cstdint>

#include "vorx/common/binding.h"
#include "vorx/common/object_lock.h"
#include "vorx64.h"

namespace vorx_aclsis {

struct pyACLSIS {
  PyObject_HEAD
  VORX_ACLSIS_REC aclsis_rec;  // opaque; the first argument of every library call but
                               // the buffer release
  int32_t opened;              // 1 while the block holds what a create call made
                               // (vx::open_db_record tells the other values)
  vx::ObjectLock lock;         // one library call at a time on the block
};

static_assert(offsetof(pyACLSIS, aclsis_rec) == 16, "pyACLSIS layout");

extern vx::Binding binding;

// The type's methods in table order, ending with a null entry; the module function.
extern PyMethodDef aclsis_methods[];
extern PyMethodDef aclsis_remove_def;

}  // namespace vorx_aclsis
