// The block map family of pyInode: entries by offset and version, looked up, added,
// deleted, purged, cleared, entered and reconciled, and two walks over the map.
#include "pyrt/python_first.h"

#include "vorx/common/call.h"
#include "vorx/common/forms.h"
#include "vorx/common/results.h"
#include "vorx/common/walk.h"
#include "vorx/inode/py_inode.h"

namespace vorx_inode {
namespace {

PyObject* bmap_add_vent(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.bmap_add_vent", {"txn", "cver", "off", "dver"});
  // The names go to keyword_call in this order, cver before off; positional callers follow each
  // method's list as written, and these lists differ from one another.
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_bmap_add_vent);
}

PyObject* bmap_get_oent(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.bmap_get_oent", {"txn", "off", "cver"});
  // off comes before cver here, the reverse of bmap_get_vent and bmap_add_vent.
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_bmap_get_oent);
}

PyObject* bmap_get_vent(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.bmap_get_vent", {"txn", "cver", "off"});
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_bmap_get_vent);
}

PyObject* bmap_lookup(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.bmap_lookup", {"txn", "offset", "ver"});
  // bmap_lookup calls its offset "offset", where the vent and oent getters say "off"; keyword
  // callers must use the name listed here.
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_bmap_lookup);
}

// The two deletes mirror the getters' orders: bmap_del_oent takes offset then cver, bmap_del_vent
// cver then offset.
PyObject* bmap_del_oent(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.bmap_del_oent", {"txn", "offset", "cver"});
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_bmap_del_oent);
}

PyObject* bmap_del_vent(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.bmap_del_vent", {"txn", "cver", "offset"});
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_bmap_del_vent);
}

PyObject* bmap_purge(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.bmap_purge", {"txn", "offset", "ver", "fsck"}, 1);
  vx::Call call(binding, method);
  VORX_TXN* txn;
  int64_t offset;
  int32_t ver, fsck;
  int rc;

  // All arguments are converted, txn after the numbers, before the lock is held, so a bad one
  // fails with the lock untouched; fsck is read by truth rather than as an int32.
  if (!call.parse(args, kwds) || !call.int64(1, &offset) || !call.int32(2, &ver) ||
      !call.truth(3, &fsck) || !call.txn(0, &txn) || !call.hold(self->lock))
    goto error;
  // The interpreter lock is let go only for the library call; self->lock stays held across it.
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_bmap_purge(&self->inode_rec, txn, offset, ver, fsck);
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) goto error;
  Py_RETURN_NONE;
error:
  return call.fail();
}

PyObject* bmap_clear(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.bmap_clear", {"txn", "offset", "size", "ver"});
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_bmap_clear);
}

PyObject* bmap_enter(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.bmap_enter",
                           {"txn", "offset", "size", "ver", "handle", "hash", "hashlen", "dfid",
                            "dver", "coff", "csize"});
  vx::Call call(binding, method);
  VORX_TXN* txn;
  int64_t offset, handle, coff;
  int32_t size, ver, hashlen, dfid, dver, csize;
  const char* hash;
  Py_ssize_t hash_size;
  int rc;

  // Eleven arguments: offset, handle and coff as int64, the other numbers as int32, hash as bytes;
  // hashlen is checked against hash only after txn is converted, and the lock is taken last.
  if (!call.parse(args, kwds) || !call.int64(1, &offset) || !call.int32(2, &size) ||
      !call.int32(3, &ver) || !call.int64(4, &handle) || !call.bytes(5, &hash, &hash_size) ||
      !call.int32(6, &hashlen) || !call.int32(7, &dfid) || !call.int32(8, &dver) ||
      !call.int64(9, &coff) || !call.int32(10, &csize) || !call.txn(0, &txn) ||
      !call.length_within(6, hashlen, 5, hash_size) || !call.hold(self->lock))
    goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_bmap_enter(&self->inode_rec, txn, offset, size, ver, handle, hash, hashlen, dfid, dver,
                       coff, csize);
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) goto error;
  // Nothing comes back but the return code, so success gives None.
  Py_RETURN_NONE;
error:
  return call.fail();
}

PyObject* bmap_reconcile(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.bmap_reconcile",
                           {"txn", "offset", "size", "ver", "hash", "hashlen", "nwopt"});
  vx::Call call(binding, method);
  VORX_TXN* txn;
  int64_t offset, out1 = 0;
  int32_t size, ver, hashlen, nwopt;
  const char* hash;
  Py_ssize_t hash_size;
  PyObject* result;
  int rc;

  // hashlen must fit inside hash's bytes: 8 bytes with hashlen 16 fail before the library is
  // called.
  if (!call.parse(args, kwds) || !call.int64(1, &offset) || !call.int32(2, &size) ||
      !call.int32(3, &ver) || !call.bytes(4, &hash, &hash_size) || !call.int32(5, &hashlen) ||
      !call.int32(6, &nwopt) || !call.txn(0, &txn) ||
      !call.length_within(5, hashlen, 4, hash_size) || !call.hold(self->lock))
    goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_bmap_reconcile(&self->inode_rec, txn, offset, size, ver, hash, hashlen, &out1, nwopt);
  Py_END_ALLOW_THREADS
  if (!call.check(rc) || (result = vx::long_result(out1)) == nullptr) goto error;
  return result;
error:
  return call.fail();
}

PyObject* bmap_walk(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.bmap_walk", {"txn", "lastver", "offset"});
  vx::Call call(binding, method);
  // Built before parsing with vorx_bmap_done as its end call; walk.out() gets the library's
  // cursor, and walk.object() is placed first in the result for bmap_next and bmap_done.
  vx::WalkCursor<VORX_INODE_REC, vorx_bmap_done> walk(call, &self->inode_rec, self->lock);
  VORX_TXN* txn;
  int32_t lastver, out1 = 0, out2 = 0;
  int64_t offset;
  PyObject* result;
  int rc;

  if (!call.parse(args, kwds) || !call.int32(1, &lastver) || !call.int64(2, &offset) ||
      !call.txn(0, &txn) || !call.hold(self->lock))
    goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_bmap_walk(&self->inode_rec, txn, lastver, walk.out(), &out1, &out2, &offset);
  Py_END_ALLOW_THREADS
  if (!call.check(rc) ||
      (result = vx::tuple_result({walk.object(), vx::int_result(out1), vx::int_result(out2),
                                  vx::long_result(offset)})) == nullptr)
    goto error;
  return result;
error:
  return call.fail();
}

PyObject* bmap_next(pyInode* self, PyObject* cursor_arg) {
  static vx::Method method("vorx_inode.pyInode.bmap_next", {"cursor"});
  // single_call pairs the given cursor with this object's record and lock.
  return vx::single_call(binding, method, &self->inode_rec, self->lock, cursor_arg, vorx_bmap_next);
}

PyObject* bmap_done(pyInode* self, PyObject* cursor_arg) {
  static vx::Method method("vorx_inode.pyInode.bmap_done", {"cursor"});
  // Ends a walk by its cursor; bmap_walk and bmap_woff both build their cursors with
  // vorx_bmap_done as end call.
  return vx::single_call(binding, method, &self->inode_rec, self->lock, cursor_arg, vorx_bmap_done);
}

PyObject* bmap_woff(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.bmap_woff", {"txn", "lastver", "offset"});
  vx::Call call(binding, method);
  // Same cursor handling as bmap_walk, with two more outputs: out3 an int and out4 a long.
  vx::WalkCursor<VORX_INODE_REC, vorx_bmap_done> walk(call, &self->inode_rec, self->lock);
  VORX_TXN* txn;
  int32_t lastver, out1 = 0, out2 = 0, out3 = 0;
  int64_t offset, out4 = 0;
  PyObject* result;
  int rc;

  if (!call.parse(args, kwds) || !call.int32(1, &lastver) || !call.int64(2, &offset) ||
      !call.txn(0, &txn) || !call.hold(self->lock))
    goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_bmap_woff(&self->inode_rec, txn, lastver, walk.out(), &out1, &out2, &offset, &out3,
                      &out4);
  Py_END_ALLOW_THREADS
  if (!call.check(rc) ||
      (result = vx::tuple_result({walk.object(), vx::int_result(out1), vx::int_result(out2),
                                  vx::long_result(offset), vx::int_result(out3),
                                  vx::long_result(out4)})) == nullptr)
    goto error;
  return result;
error:
  return call.fail();
}

PyObject* bmap_noff(pyInode* self, PyObject* cursor_arg) {
  static vx::Method method("vorx_inode.pyInode.bmap_noff", {"cursor"});
  // A single cursor argument, the only one METH_O lets through.
  return vx::single_call(binding, method, &self->inode_rec, self->lock, cursor_arg, vorx_bmap_noff);
}

}  // namespace

// The null entry ends the table; the METH_O entries take the cursor alone.
PyMethodDef bmap_methods[] = {
    {"bmap_add_vent", VX_METHOD(bmap_add_vent), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"bmap_get_oent", VX_METHOD(bmap_get_oent), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"bmap_get_vent", VX_METHOD(bmap_get_vent), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"bmap_lookup", VX_METHOD(bmap_lookup), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"bmap_del_oent", VX_METHOD(bmap_del_oent), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"bmap_del_vent", VX_METHOD(bmap_del_vent), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"bmap_purge", VX_METHOD(bmap_purge), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"bmap_clear", VX_METHOD(bmap_clear), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"bmap_enter", VX_METHOD(bmap_enter), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"bmap_reconcile", VX_METHOD(bmap_reconcile), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"bmap_walk", VX_METHOD(bmap_walk), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"bmap_next", VX_METHOD(bmap_next), METH_O, nullptr},
    {"bmap_done", VX_METHOD(bmap_done), METH_O, nullptr},
    {"bmap_woff", VX_METHOD(bmap_woff), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"bmap_noff", VX_METHOD(bmap_noff), METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace vorx_inode
