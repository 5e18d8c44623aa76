// The blob map family of pyInode: a file's whole content by version, looked up,
// purged, cleared, reconciled and committed by content hash, and a walk over it.
#include "pyrt/python_first.h"

#include "vorx/common/call.h"
#include "vorx/common/forms.h"
#include "vorx/common/results.h"
#include "vorx/common/walk.h"
#include "vorx/inode/py_inode.h"

namespace vorx_inode {
namespace {

PyObject* blobmap_lookup(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.blobmap_lookup", {"txn", "ver"});
  // Done whole by vx::keyword_call with the record, lock and library function; the methods written
  // out in full below are the ones that read a flag by truth, check a length against its bytes,
  // build a cursor or shape several outputs into a tuple.
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_blobmap_lookup);
}

PyObject* blobmap_purge(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.blobmap_purge", {"txn", "cver", "fsck"}, 1);
  vx::Call call(binding, method);
  VORX_TXN* txn;
  int32_t cver, fsck;
  int rc;

  // Every argument is converted, txn after the plain numbers, before the lock is taken, so a bad
  // argument fails without ever holding it; fsck is read by truth rather than as an int32.
  if (!call.parse(args, kwds) || !call.int32(1, &cver) || !call.truth(2, &fsck) ||
      !call.txn(0, &txn) || !call.hold(self->lock))
    goto error;
  // The interpreter lock is let go only around the library call; self->lock, still held, keeps
  // other holders of it off inode_rec meanwhile.
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_blobmap_purge(&self->inode_rec, txn, cver, fsck);
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) goto error;
  Py_RETURN_NONE;
error:
  return call.fail();
}

PyObject* blobmap_clear(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.blobmap_clear", {"txn", "ver"});
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_blobmap_clear);
}

PyObject* blobmap_reconcile(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.blobmap_reconcile",
                           {"txn", "size", "hash", "hashlen", "ver"});
  vx::Call call(binding, method);
  VORX_TXN* txn;
  int64_t size, out4 = 0;
  int32_t hashlen, ver, out1 = 0, out2 = 0, out3 = 0;
  const char* hash;
  Py_ssize_t hash_size;
  PyObject* result;
  int rc;

  // hashlen, argument 3, must lie within the bytes of hash, argument 2, so the library is never
  // told to read past them: 20 hash bytes with hashlen 32 are refused here.
  if (!call.parse(args, kwds) || !call.int64(1, &size) || !call.bytes(2, &hash, &hash_size) ||
      !call.int32(3, &hashlen) || !call.int32(4, &ver) || !call.txn(0, &txn) ||
      !call.length_within(3, hashlen, 2, hash_size) || !call.hold(self->lock))
    goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_blobmap_reconcile(&self->inode_rec, txn, size, hash, hashlen, ver, &out1, &out2, &out3,
                              &out4);
  Py_END_ALLOW_THREADS
  if (!call.check(rc) ||
      (result = vx::tuple_result({vx::int_result(out1), vx::int_result(out2), vx::int_result(out3),
                                  vx::long_result(out4)})) == nullptr)
    goto error;
  return result;
error:
  return call.fail();
}

PyObject* blobmap_commit(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.blobmap_commit",
                           {"txn", "hash", "hashlen", "blobsize", "ver"});
  vx::Call call(binding, method);
  VORX_TXN* txn;
  int64_t blobsize, out2 = 0;
  int32_t hashlen, ver, out1 = 0;
  const char* hash;
  Py_ssize_t hash_size;
  PyObject* result;
  int rc;

  // Same order as reconcile: the numbers and hash first, txn after them, then hashlen against
  // hash, then the lock.
  if (!call.parse(args, kwds) || !call.bytes(1, &hash, &hash_size) || !call.int32(2, &hashlen) ||
      !call.int64(3, &blobsize) || !call.int32(4, &ver) || !call.txn(0, &txn) ||
      !call.length_within(2, hashlen, 1, hash_size) || !call.hold(self->lock))
    goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_blobmap_commit(&self->inode_rec, txn, hash, hashlen, blobsize, ver, &out1, &out2);
  Py_END_ALLOW_THREADS
  if (!call.check(rc) ||
      (result = vx::tuple_result({vx::int_result(out1), vx::long_result(out2)})) == nullptr)
    goto error;
  return result;
error:
  return call.fail();
}

PyObject* blobmap_walk(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.blobmap_walk", {"txn", "lastver"});
  vx::Call call(binding, method);
  // Built before parsing with vorx_blobmap_done as its end call and the same record and lock;
  // walk.out() receives the library's cursor and walk.object() puts it first in the result, where
  // blobmap_next and blobmap_done take it back.
  vx::WalkCursor<VORX_INODE_REC, vorx_blobmap_done> walk(call, &self->inode_rec, self->lock);
  VORX_TXN* txn;
  int32_t lastver, out1 = 0, out2 = 0;
  int64_t out3 = 0, out4 = 0;
  PyObject* result;
  int rc;

  if (!call.parse(args, kwds) || !call.int32(1, &lastver) || !call.txn(0, &txn) ||
      !call.hold(self->lock))
    goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_blobmap_walk(&self->inode_rec, txn, lastver, walk.out(), &out1, &out2, &out3, &out4);
  Py_END_ALLOW_THREADS
  if (!call.check(rc) ||
      (result = vx::tuple_result({walk.object(), vx::int_result(out1), vx::int_result(out2),
                                  vx::long_result(out3), vx::long_result(out4)})) == nullptr)
    goto error;
  return result;
error:
  return call.fail();
}

PyObject* blobmap_next(pyInode* self, PyObject* cursor_arg) {
  static vx::Method method("vorx_inode.pyInode.blobmap_next", {"cursor"});
  // One positional cursor, the object blobmap_walk put first in its result, is all single_call
  // gets; METH_O in the table allows no keywords.
  return vx::single_call(binding, method, &self->inode_rec, self->lock, cursor_arg,
                         vorx_blobmap_next);
}

PyObject* blobmap_done(pyInode* self, PyObject* cursor_arg) {
  static vx::Method method("vorx_inode.pyInode.blobmap_done", {"cursor"});
  return vx::single_call(binding, method, &self->inode_rec, self->lock, cursor_arg,
                         vorx_blobmap_done);
}

}  // namespace

// Names as Python sees them; the null entry ends the table.
PyMethodDef blobmap_methods[] = {
    {"blobmap_lookup", VX_METHOD(blobmap_lookup), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"blobmap_purge", VX_METHOD(blobmap_purge), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"blobmap_clear", VX_METHOD(blobmap_clear), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"blobmap_reconcile", VX_METHOD(blobmap_reconcile), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"blobmap_commit", VX_METHOD(blobmap_commit), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"blobmap_walk", VX_METHOD(blobmap_walk), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"blobmap_next", VX_METHOD(blobmap_next), METH_O, nullptr},
    {"blobmap_done", VX_METHOD(blobmap_done), METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace vorx_inode
