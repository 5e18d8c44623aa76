// The methods of pyDFile: open and close its block, store and fetch the entries of
// the data-file table; and the module function dfile_remove.
#include "pyrt/python_first.h"

#include "vorx/common/call.h"
#include "vorx/common/db_record.h"
#include "vorx/common/forms.h"
#include "vorx/common/results.h"
#include "vorx/dfile/py_dfile.h"

namespace vorx_dfile {
namespace {

// The five values of an entry, as dfile_get returns them.
struct Entry {
  // ver and over come back as 32-bit ints, while the offsets and used are 64-bit and are always
  // answered as longs.
  int32_t ver = 0;
  int32_t over = 0;
  int64_t coff = 0;
  int64_t ooff = 0;
  int64_t used = 0;
};

PyObject* dfile_close(pyDFile* self, PyObject*) {
  return vx::close_db_record(&self->dfile_rec, &self->opened, self->lock, vorx_dfile_close);
}

PyObject* dfile_open(pyDFile* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_dfile.pyDFile.dfile_open", {"env", "nfiles", "dbfile", "init"});
  vx::Call call(binding, method);
  VORX_DFILE_REC* rec = &self->dfile_rec;
  VORX_ENV* env;
  int32_t nfiles, init;
  const char* dbfile;

  // env is type-tested only after nfiles, dbfile and init convert, because conversions come before
  // handle tests. The create call is wrapped in a lambda since it needs env and nfiles, which
  // open_db_record's own arguments do not carry.
  if (!call.parse(args, kwds) || !call.int32(1, &nfiles) || !call.path(2, &dbfile) ||
      !call.truth(3, &init) || !call.env(0, &env) ||
      !vx::open_db_record(
          call, rec, &self->opened, self->lock, vorx_dfile_close,
          [rec, env, nfiles] { return vorx_dfile_create(rec, env, nfiles); }, vorx_dfile_open,
          dbfile, init))
    return call.fail();
  Py_RETURN_NONE;
}

PyObject* dfile_get(pyDFile* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_dfile.pyDFile.dfile_get", {"txn", "dindex"});
  vx::Call call(binding, method);
  VORX_TXN* txn;
  int32_t dindex;
  Entry e;
  PyObject* result;
  int rc;

  // The lock is taken last, only once every argument is good, so a bad argument never waits for
  // another thread's call.
  if (!call.parse(args, kwds) || !call.int32(1, &dindex) || !call.txn(0, &txn) ||
      !call.hold(self->lock))
    goto error;
  // The interpreter lock is dropped for the library call, while the object's lock keeps every
  // other call off this block.
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_dfile_get(&self->dfile_rec, txn, dindex, &e.ver, &e.over, &e.coff, &e.ooff, &e.used,
                      0);
  Py_END_ALLOW_THREADS
  if (!call.check(rc) ||
      (result = vx::tuple_result({vx::int_result(e.ver), vx::int_result(e.over),
                                  vx::long_result(e.coff), vx::long_result(e.ooff),
                                  vx::long_result(e.used)})) == nullptr)
    goto error;
  return result;
error:
  return call.fail();
}

PyObject* dfile_set(pyDFile* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_dfile.pyDFile.dfile_set",
                           {"txn", "dindex", "ver", "over", "coff", "ooff", "used"});
  return vx::keyword_call(binding, method, &self->dfile_rec, self->lock, args, kwds,
                          vorx_dfile_set);
}

PyObject* dfile_remove(PyObject*, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_dfile.dfile_remove", {"env", "dbfile"});
  return vx::remove_db_record(binding, method, args, kwds, vorx_dfile_remove);
}

}  // namespace

// dfile_close is METH_NOARGS, so its second parameter is always null.
PyMethodDef dfile_methods[] = {
    {"dfile_close", VX_METHOD(dfile_close), METH_NOARGS, nullptr},
    {"dfile_open", VX_METHOD(dfile_open), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"dfile_get", VX_METHOD(dfile_get), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"dfile_set", VX_METHOD(dfile_set), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// dfile_remove is a module function rather than a method, and the module's initialisation adds it
// on its own.
PyMethodDef dfile_remove_def = {"dfile_remove", VX_METHOD(dfile_remove),
                                METH_VARARGS | METH_KEYWORDS, nullptr};

}  // namespace vorx_dfile
