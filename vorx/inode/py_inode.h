// pyInode: the Python object of module vorx_inode that embeds one library inode
// record. Its layout is fixed (instance size 136): inode_open hands another
// pyInode's record to the library by its address, and importers test the size.
// Used by the method families of the module, with the interpreter lock held.
#pragma once

#include "pyrt/python_first.h"

#include <cstddef>
#include <cstdint>

#include "vorx/common/binding.h"
#include "vorx/common/object_lock.h"
#include "vorx64.h"

namespace vorx_inode {

struct pyInode {
  PyObject_HEAD
  VORX_INODE_REC inode_rec;  // opaque; the first argument of every library call
  int32_t ino;               // open marker: 0 while closed, else the inode opened
  vx::ObjectLock lock;       // one library call at a time on the record
};

static_assert(offsetof(pyInode, inode_rec) == 16 && sizeof(pyInode) == 136, "pyInode layout");

extern vx::Binding binding;
extern PyTypeObject inode_type;

// The method families, in the type's table order; each ends with a null entry.
extern PyMethodDef inode_quota_methods[];
extern PyMethodDef bmap_methods[];
extern PyMethodDef stat_methods[];
extern PyMethodDef blobmap_methods[];
extern PyMethodDef dir_methods[];
extern PyMethodDef eatr_methods[];
extern PyMethodDef mapimsg_methods[];

}  // namespace vorx_inode
