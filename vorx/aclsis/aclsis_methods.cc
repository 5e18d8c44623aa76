// The methods of pyACLSIS: open and close its block, store, find and read ACLs,
// hold and release them; and the module function aclsis_remove.
#include "pyrt/python_first.h"

#include "vorx/aclsis/py_aclsis.h"
#include "vorx/common/call.h"
#include "vorx/common/db_record.h"
#include "vorx/common/forms.h"
#include "vorx/common/library_buffer.h"
#include "vorx/common/results.h"

namespace vorx_aclsis {
namespace {

// Passes the block, the opened flag and the lock to vx::close_db_record along with the library's
// close function; the helper's result is the Python return value.
PyObject* aclsis_close(pyACLSIS* self, PyObject*) {
  return vx::close_db_record(&self->aclsis_rec, &self->opened, self->lock, vorx_aclsis_close);
}

PyObject* aclsis_open(pyACLSIS* self, PyObject* args, PyObject* kwds) {
  // A function-local static, so the name and keyword list are built once, at the first call, and
  // shared by every later call.
  static vx::Method method("vorx_aclsis.pyACLSIS.aclsis_open", {"env", "dbfile", "init"});
  // Parsing env, dbfile and init, and choosing among the close, create and open functions passed
  // in, are left to vx::env_open_method.
  return vx::env_open_method(binding, method, args, kwds, &self->aclsis_rec, &self->opened,
                             self->lock, vorx_aclsis_close, vorx_aclsis_create, vorx_aclsis_open);
}

PyObject* acl_store(pyACLSIS* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_aclsis.pyACLSIS.acl_store",
                           {"txn", "hash", "hashlen", "acl", "acllen"});
  vx::Call call(binding, method);
  VORX_TXN* txn;
  const char *hash, *acl;
  Py_ssize_t hash_size, acl_size;
  int32_t hashlen, acllen;
  int64_t handle = 0;
  int rc;

  // The checks stop at the first failure; length_within ties hashlen (argument 2) to the size of
  // hash (argument 1) and acllen to acl. The lock is taken last, so bad arguments fail before it
  // is held.
  if (!call.parse(args, kwds) || !call.bytes(1, &hash, &hash_size) || !call.int32(2, &hashlen) ||
      !call.bytes(3, &acl, &acl_size) || !call.int32(4, &acllen) ||
      !call.length_within(2, hashlen, 1, hash_size) || !call.length_within(4, acllen, 3, acl_size) ||
      !call.txn(0, &txn) || !call.hold(self->lock))
    goto error;
  // The interpreter lock is dropped around the library call so other Python threads can run; the
  // block stays guarded by self->lock, taken just before.
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_acl_store(&self->aclsis_rec, txn, hash, hashlen, acl, acllen, &handle);
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) goto error;
  // The library's new handle goes back to Python through vx::long_result.
  return vx::long_result(handle);
error:
  // Every failure path ends here and returns what call.fail() gives.
  return call.fail();
}

PyObject* acl_read(pyACLSIS* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_aclsis.pyACLSIS.acl_read", {"txn", "handle"});
  vx::Call call(binding, method);
  // Given back once by its token, whatever becomes of the read: a refused read that
  // handed no buffer out (the token stays null) makes no release call.
  vx::LibraryBuffer data(vorx_acl_datafree, vx::LibraryBuffer::ReleaseBy::handle,
                         vx::LibraryBuffer::Lock::released);
  VORX_TXN* txn;
  int64_t handle;
  uint64_t out1 = 0, out2 = 0;  // filled by the library, not returned
  PyObject* result;
  int rc;

  // Only handle and txn are arguments; as in acl_store, the lock is taken once both have been
  // parsed.
  if (!call.parse(args, kwds) || !call.int64(1, &handle) || !call.txn(0, &txn) ||
      !call.hold(self->lock))
    goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_acl_read(&self->aclsis_rec, txn, handle, &out1, &out2, data.data(), data.length(),
                     data.handle());
  Py_END_ALLOW_THREADS
  if (!call.check(rc) || (result = data.copy()) == nullptr) goto error;
  data.give_back();
  return result;
error:
  return call.fail();
}

PyObject* acl_lookup(pyACLSIS* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_aclsis.pyACLSIS.acl_lookup", {"txn", "hash", "hashlen"});
  vx::Call call(binding, method);
  VORX_TXN* txn;
  const char* hash;
  Py_ssize_t hash_size;
  int32_t hashlen;
  int64_t handle = 0;
  int rc;

  // The same hash checks as acl_store, without an ACL pair; the handle found is returned as
  // acl_store returns a new one.
  if (!call.parse(args, kwds) || !call.bytes(1, &hash, &hash_size) || !call.int32(2, &hashlen) ||
      !call.length_within(2, hashlen, 1, hash_size) || !call.txn(0, &txn) || !call.hold(self->lock))
    goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_acl_lookup(&self->aclsis_rec, txn, hash, hashlen, &handle);
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) goto error;
  return vx::long_result(handle);
error:
  return call.fail();
}

PyObject* acl_hold(pyACLSIS* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_aclsis.pyACLSIS.acl_hold", {"txn", "handle"});
  // acl_hold and acl_rele differ only in their names and in the library function passed to
  // vx::keyword_call with the block and its lock.
  return vx::keyword_call(binding, method, &self->aclsis_rec, self->lock, args, kwds,
                          vorx_acl_hold);
}

PyObject* acl_rele(pyACLSIS* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_aclsis.pyACLSIS.acl_rele", {"txn", "handle"});
  return vx::keyword_call(binding, method, &self->aclsis_rec, self->lock, args, kwds,
                          vorx_acl_rele);
}

// A module function, not a method: it gets no pyACLSIS and works only from env and dbfile.
PyObject* aclsis_remove(PyObject*, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_aclsis.aclsis_remove", {"env", "dbfile"});
  return vx::remove_db_record(binding, method, args, kwds, vorx_aclsis_remove);
}

}  // namespace

// Python scans this table up to the null entry; aclsis_close takes no arguments and the others
// take positional and keyword ones.
PyMethodDef aclsis_methods[] = {
    {"aclsis_close", VX_METHOD(aclsis_close), METH_NOARGS, nullptr},
    {"aclsis_open", VX_METHOD(aclsis_open), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"acl_store", VX_METHOD(acl_store), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"acl_read", VX_METHOD(acl_read), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"acl_lookup", VX_METHOD(acl_lookup), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"acl_hold", VX_METHOD(acl_hold), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"acl_rele", VX_METHOD(acl_rele), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Kept out of the method table because module initialisation adds it to the module rather than to
// the type.
PyMethodDef aclsis_remove_def = {"aclsis_remove", VX_METHOD(aclsis_remove),
                                 METH_VARARGS | METH_KEYWORDS, nullptr};

}  // namespace vorx_aclsis
