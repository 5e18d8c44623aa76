// The stat record family of pyInode: the inode's attributes by version, looked up,
// updated, purged and cleared, and a walk over the versions.
#include "pyrt/python_first.h"

#include "vorx/common/call.h"
#include "vorx/common/forms.h"
#include "vorx/common/results.h"
#include "vorx/common/walk.h"
#include "vorx/inode/py_inode.h"

namespace vorx_inode {
namespace {

PyObject* stat_lookup(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.stat_lookup", {"txn", "ver"});
  // keyword_call passes txn and ver to vorx_stat_lookup and does the whole call.
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_stat_lookup);
}

PyObject* stat_getlatest(pyInode* self, PyObject* txn_arg) {
  static vx::Method method("vorx_inode.pyInode.stat_getlatest", {"txn"});
  // With METH_O the transaction is the only argument, with no keyword form.
  return vx::single_call(binding, method, &self->inode_rec, self->lock, txn_arg,
                         vorx_stat_getlatest);
}

PyObject* stat_update(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.stat_update",
                           {"txn", "ver", "flags", "size", "acl", "mtime", "method", "links"});
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_stat_update);
}

PyObject* stat_purge(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.stat_purge", {"txn", "cver"});
  // This takes cver where stat_clear takes ver. Both are done wholly by keyword_call.
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_stat_purge);
}

PyObject* stat_clear(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.stat_clear", {"txn", "ver"});
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_stat_clear);
}

PyObject* stat_walk(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.stat_walk", {"txn", "lastver"});
  vx::Call call(binding, method);
  // The cursor is tied to vorx_stat_done, the end call stat_done also passes.
  vx::WalkCursor<VORX_INODE_REC, vorx_stat_done> walk(call, &self->inode_rec, self->lock);
  VORX_TXN* txn;
  int32_t lastver, out1 = 0, out2 = 0, out3 = 0, out6 = 0, out7 = 0, out8 = 0;
  int64_t out4 = 0, out5 = 0;
  PyObject* result;
  int rc;

  // lastver is converted before txn, and the lock is held last.
  if (!call.parse(args, kwds) || !call.int32(1, &lastver) || !call.txn(0, &txn) ||
      !call.hold(self->lock))
    goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_stat_walk(&self->inode_rec, txn, lastver, walk.out(), &out1, &out2, &out3, &out4,
                      &out5, &out6, &out7, &out8);
  Py_END_ALLOW_THREADS
  if (!call.check(rc) ||
      (result = vx::tuple_result({walk.object(), vx::int_result(out1), vx::int_result(out2),
                                  vx::int_result(out3), vx::long_result(out4),
                                  vx::long_result(out5), vx::int_result(out6),
                                  vx::int_result(out7), vx::int_result(out8)})) == nullptr)
    goto error;
  return result;
error:
  return call.fail();
}

PyObject* stat_next(pyInode* self, PyObject* cursor_arg) {
  static vx::Method method("vorx_inode.pyInode.stat_next", {"cursor"});
  // Unlike stat_walk, this is a single_call, which turns vorx_stat_next's outputs into the result.
  return vx::single_call(binding, method, &self->inode_rec, self->lock, cursor_arg, vorx_stat_next);
}

PyObject* stat_done(pyInode* self, PyObject* cursor_arg) {
  static vx::Method method("vorx_inode.pyInode.stat_done", {"cursor"});
  // Ends a walk with single_call, where mapimsg_done uses clearing_end_call.
  return vx::single_call(binding, method, &self->inode_rec, self->lock, cursor_arg, vorx_stat_done);
}

}  // namespace

// stat_getlatest, stat_next and stat_done are METH_O; the rest accept keywords.
PyMethodDef stat_methods[] = {
    {"stat_lookup", VX_METHOD(stat_lookup), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"stat_getlatest", VX_METHOD(stat_getlatest), METH_O, nullptr},
    {"stat_update", VX_METHOD(stat_update), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"stat_purge", VX_METHOD(stat_purge), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"stat_clear", VX_METHOD(stat_clear), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"stat_walk", VX_METHOD(stat_walk), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"stat_next", VX_METHOD(stat_next), METH_O, nullptr},
    {"stat_done", VX_METHOD(stat_done), METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace vorx_inode
