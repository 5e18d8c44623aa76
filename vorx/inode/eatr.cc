// The extended attribute family of pyInode: attribute data by aid and version,
// looked up, stored, purged and cleared, and a walk over an attribute's versions.
// Data the library hands out is copied into a str and given back with
// vorx_eatr_free, by its release handle and without the interpreter lock.
#include "pyrt/python_first.h"

#include "vorx/common/call.h"
#include "vorx/common/forms.h"
#include "vorx/common/library_buffer.h"
#include "vorx/common/results.h"
#include "vorx/common/walk.h"
#include "vorx/inode/py_inode.h"

namespace vorx_inode {
namespace {

// A buffer of attribute data, as vorx_eatr_free takes it back.
class AttributeData : public vx::LibraryBuffer {
 public:
  // Every AttributeData uses these release settings. Info in the message map family passes release
  // by data pointer and a held lock instead, so each family keeps its own buffer class.
  AttributeData() : LibraryBuffer(vorx_eatr_free, ReleaseBy::handle, Lock::released) {}

  // A walk answer's data: None when present (its first output) is 0, else a copy.
  // Either way the buffer has gone back once this returns.
  PyObject* answer(int32_t present) {
    // The comma expression takes a new reference to None, so the caller owns whichever object
    // comes back. For example, present 0 gives None and present 3 gives a copy. copy() can return
    // null, which callers test.
    PyObject* data = present ? copy() : (Py_INCREF(Py_None), Py_None);
    // give_back runs after the copy whether or not copy succeeded, so the library's buffer goes
    // back even when the copy fails.
    give_back();
    return data;
  }
};

// Returns the pair (out1, copy of the data).
PyObject* eatr_lookup(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.eatr_lookup", {"txn", "aid", "ver"});
  vx::Call call(binding, method);
  AttributeData data;
  VORX_TXN* txn;
  int32_t aid, ver, out1 = 0;
  uint64_t out2 = 0;  // filled by the library, not returned
  PyObject *copy, *result;
  int rc;

  // Arguments are converted in the order aid, ver, then txn, and only then is the object lock
  // held. A bad argument therefore fails before the lock is taken.
  if (!call.parse(args, kwds) || !call.int32(1, &aid) || !call.int32(2, &ver) ||
      !call.txn(0, &txn) || !call.hold(self->lock))
    goto error;
  // The interpreter lock is dropped only around the library call. The object lock taken by hold
  // keeps other calls off inode_rec meanwhile.
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_eatr_lookup(&self->inode_rec, txn, aid, ver, &out1, &out2, data.data(), data.length(),
                        data.handle());
  Py_END_ALLOW_THREADS
  if (!call.check(rc) || (copy = data.copy()) == nullptr) goto error;
  // The buffer goes back only after the copy has succeeded, so the tuple holds the copy and not
  // the library's memory.
  data.give_back();
  if ((result = vx::tuple_result({vx::int_result(out1), copy})) == nullptr) goto error;
  return result;
error:
  return call.fail();
}

// No buffer is involved here. keyword_call is handed the record, its lock, the argument names and
// vorx_eatr_lastver, and it performs the whole call.
PyObject* eatr_lastver(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.eatr_lastver", {"txn", "aid"});
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_eatr_lastver);
}

// keyword_call performs the call to vorx_eatr_update from the five names listed, buf and size
// included.
PyObject* eatr_update(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.eatr_update", {"txn", "aid", "ver", "buf", "size"});
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_eatr_update);
}

PyObject* eatr_purge(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.eatr_purge", {"txn", "aid", "cver"});
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_eatr_purge);
}

PyObject* eatr_clear(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.eatr_clear", {"txn", "aid", "ver"});
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_eatr_clear);
}

// The data is copied and given back before the cursor object is made.
PyObject* eatr_walk(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.eatr_walk", {"txn", "aid", "lastver"});
  vx::Call call(binding, method);
  // The WalkCursor is tied to this record, its lock and vorx_eatr_done as its end call. walk.out()
  // is where the library writes the new cursor, and walk.object() later makes the Python object
  // for it.
  vx::WalkCursor<VORX_INODE_REC, vorx_eatr_done> walk(call, &self->inode_rec, self->lock);
  AttributeData data;
  VORX_TXN* txn;
  int32_t aid, lastver, out1 = 0, out2 = 0;
  PyObject* result;
  int rc;

  // Arguments are converted in the order aid, lastver, txn, and the lock is held last, the same
  // order eatr_lookup uses.
  if (!call.parse(args, kwds) || !call.int32(1, &aid) || !call.int32(2, &lastver) ||
      !call.txn(0, &txn) || !call.hold(self->lock))
    goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_eatr_walk(&self->inode_rec, txn, aid, lastver, walk.out(), &out1, &out2, data.data(),
                      data.length(), data.handle());
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) goto error;
  {
    // When answer is null, walk.object() is not called, so no cursor object is made for a failed
    // copy.
    PyObject* answer = data.answer(out1);
    // Result is (cursor, out1, out2, data). For example, out1 0 gives (cursor, 0, out2, None).
    result = vx::tuple_result(
        {answer ? walk.object() : nullptr, vx::int_result(out1), vx::int_result(out2), answer});
  }
  if (result == nullptr) goto error;
  return result;
error:
  return call.fail();
}

PyObject* eatr_next(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.eatr_next", {"cursor", "aid"});
  vx::Call call(binding, method);
  AttributeData data;
  VORX_CURSOR* cursor;
  int32_t aid, out1 = 0, out2 = 0;
  PyObject* result;
  int rc;

  // Here the lock is held before the cursor argument is converted, so the cursor is looked up
  // under the object lock.
  if (!call.parse(args, kwds) || !call.int32(1, &aid) || !call.hold(self->lock) ||
      !call.cursor(0, &cursor))
    goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_eatr_next(&self->inode_rec, cursor, aid, &out1, &out2, data.data(), data.length(),
                      data.handle());
  Py_END_ALLOW_THREADS
  if (!call.check(rc) ||
      (result = vx::tuple_result({vx::int_result(out1), vx::int_result(out2),
                                  data.answer(out1)})) == nullptr)
    goto error;
  return result;
error:
  return call.fail();
}

// With METH_O the single argument is the cursor itself, and single_call passes it with the record
// to vorx_eatr_done.
PyObject* eatr_done(pyInode* self, PyObject* cursor_arg) {
  static vx::Method method("vorx_inode.pyInode.eatr_done", {"cursor"});
  return vx::single_call(binding, method, &self->inode_rec, self->lock, cursor_arg, vorx_eatr_done);
}

}  // namespace

// Python requires the null entry at the end of the table. eatr_done is METH_O and takes its cursor
// positionally; all the other methods accept keywords under the names in their Method.
PyMethodDef eatr_methods[] = {
    {"eatr_lookup", VX_METHOD(eatr_lookup), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"eatr_lastver", VX_METHOD(eatr_lastver), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"eatr_update", VX_METHOD(eatr_update), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"eatr_purge", VX_METHOD(eatr_purge), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"eatr_clear", VX_METHOD(eatr_clear), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"eatr_walk", VX_METHOD(eatr_walk), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"eatr_next", VX_METHOD(eatr_next), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"eatr_done", VX_METHOD(eatr_done), METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace vorx_inode
