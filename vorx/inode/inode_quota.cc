// The inode and quota family of pyInode: open and close the record, initialise
// and check it, and set, read and adjust its usage and quota counters.
#include "pyrt/python_first.h"

#include "vorx/common/call.h"
#include "vorx/common/forms.h"
#include "vorx/common/results.h"
#include "vorx/common/walk.h"
#include "vorx/inode/py_inode.h"

namespace vorx_inode {
namespace {

PyObject* inode_close(pyInode* self, PyObject*) {
  vx::ObjectHold hold(self->lock);  // a call on the record in flight ends first
  // ino 0 marks the record closed, so a close on a closed or never-opened object returns None
  // without calling the library.
  if (self->ino == 0) Py_RETURN_NONE;
  self->ino = 0;  // cleared holding the record's lock: a second close finds it closed
  // Walks still open on the record are ended while the interpreter lock is still held, before the
  // library closes the record.
  vx::end_pending_walks(&self->inode_rec);
  Py_BEGIN_ALLOW_THREADS
  vorx_inode_close(&self->inode_rec);
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

PyObject* inode_open(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.inode_open", {"itab", "setnode", "ino"});
  vx::Call call(binding, method);
  VORX_ITAB_REC* itab;
  PyObject* setnode;
  VORX_INODE_REC* setnode_rec;
  int32_t ino;
  bool was_open;
  int rc;

  // Arguments are converted in the order ino, itab, then setnode checked as an inode_type
  // instance, with the lock held last.
  if (!call.parse(args, kwds) || !call.int32(2, &ino) || !call.itab(0, &itab) ||
      !call.instance(1, &inode_type, true, &setnode) || !call.hold(self->lock))
    goto error;
  // setnode can be null, and then the library gets a null set node. Otherwise the other pyInode's
  // embedded record is passed by its address.
  setnode_rec = setnode ? &reinterpret_cast<pyInode*>(setnode)->inode_rec : nullptr;
  // was_open must be read before ino is overwritten, because it decides whether the old record is
  // closed below.
  was_open = self->ino != 0;
  self->ino = ino;
  vx::end_pending_walks(&self->inode_rec);  // the record is opened anew, closed or not
  Py_BEGIN_ALLOW_THREADS
  if (was_open)
    vorx_inode_close(&self->inode_rec);  // the earlier record is let go, not overwritten
  rc = vorx_inode_open(&self->inode_rec, itab, setnode_rec, ino);
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) goto error;
  Py_RETURN_NONE;
error:
  return call.fail();
}

PyObject* inode_init(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.inode_init", {"ver", "misc"});
  vx::Call call(binding, method);
  int32_t ver, misc;
  int rc;

  if (!call.parse(args, kwds) || !call.int32(0, &ver) || !call.truth(1, &misc) ||
      !call.hold(self->lock))
    goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = misc ? vorx_misc_inode_init(&self->inode_rec, ver) : vorx_inode_init(&self->inode_rec, ver);
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) goto error;
  Py_RETURN_NONE;
error:
  return call.fail();
}

PyObject* inode_chk(pyInode* self, PyObject*) {
  static vx::Method method("vorx_inode.pyInode.inode_chk", {});
  vx::Call call(binding, method);
  int rc;

  // Takes no arguments. vorx_inode_chk runs on the record, and None comes back when call.check
  // accepts its code.
  call.hold(self->lock);
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_inode_chk(&self->inode_rec);
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) goto error;
  Py_RETURN_NONE;
error:
  return call.fail();
}

PyObject* quota_set(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.quota_set",
                           {"txn", "fscurrentq", "fscurrentu", "fstotalq", "fstotalu", "stcurrentq",
                            "stcurrentu", "sttotalq", "sttotalu", "filescurrent", "filestotal"});
  // The eleven names are handed to vorx_inode_usage_set by keyword_call. The Python name differs
  // from the library's name.
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_inode_usage_set);
}

// With METH_O the transaction is the only argument, passed straight to vorx_inode_usage_get.
PyObject* quota_get(pyInode* self, PyObject* txn_arg) {
  static vx::Method method("vorx_inode.pyInode.quota_get", {"txn"});
  return vx::single_call(binding, method, &self->inode_rec, self->lock, txn_arg,
                         vorx_inode_usage_get);
}

PyObject* quota_update(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method(
      "vorx_inode.pyInode.quota_update",
      {"txn", "fscurrentd", "fstotald", "stcurrentd", "sttotald", "filescurrent", "filestotal"});
  // keyword_call passes the seven names, txn first, to vorx_inode_usg.
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_inode_usg);
}

PyObject* inode_setquota(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.inode_setquota",
                           {"fscurrentq", "fstotalq", "stcurrentq", "sttotalq"});
  vx::Call call(binding, method);
  // q[i] receives the i-th keyword name, so fscurrentq lands in q[0] and sttotalq in q[3]. No
  // transaction is taken, unlike quota_set.
  int64_t q[4];
  int rc;

  if (!call.parse(args, kwds)) goto error;
  // The loop stops at the first argument that fails to convert.
  for (int i = 0; i < 4; i++)
    if (!call.int64(i, &q[i])) goto error;
  call.hold(self->lock);
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_inode_setquota(&self->inode_rec, q[0], q[1], q[2], q[3]);
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) goto error;
  Py_RETURN_NONE;
error:
  return call.fail();
}

}  // namespace

// inode_close and inode_chk take no arguments and quota_get takes one; the rest accept keywords.
PyMethodDef inode_quota_methods[] = {
    {"inode_close", VX_METHOD(inode_close), METH_NOARGS, nullptr},
    {"inode_open", VX_METHOD(inode_open), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"inode_init", VX_METHOD(inode_init), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"inode_chk", VX_METHOD(inode_chk), METH_NOARGS, nullptr},
    {"quota_set", VX_METHOD(quota_set), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"quota_get", VX_METHOD(quota_get), METH_O, nullptr},
    {"quota_update", VX_METHOD(quota_update), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"inode_setquota", VX_METHOD(inode_setquota), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace vorx_inode
