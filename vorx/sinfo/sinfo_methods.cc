// The methods of pySInfo: open and close its block, store, fetch and purge sinfo
// records, walk them; and the module function sinfo_remove.
#include "pyrt/python_first.h"

#include "vorx/common/call.h"
#include "vorx/common/db_record.h"
#include "vorx/common/forms.h"
#include "vorx/common/results.h"
#include "vorx/common/walk.h"
#include "vorx/sinfo/py_sinfo.h"

namespace vorx_sinfo {
namespace {

// Takes no arguments (METH_NOARGS). It hands the block, its opened flag and the lock to
// vx::close_db_record with vorx_sinfo_close as the library call; sinfo_dealloc names this method
// to vx::dealloc_closing.
PyObject* sinfo_close(pySInfo* self, PyObject*) {
  return vx::close_db_record(&self->sinfo_rec, &self->opened, self->lock, vorx_sinfo_close);
}

PyObject* sinfo_open(pySInfo* self, PyObject* args, PyObject* kwds) {
  // Static, so the Method and its keyword names are built on the first call only; the order of the
  // names is also the index order that vx::Call uses for the arguments.
  static vx::Method method("vorx_sinfo.pySInfo.sinfo_open", {"env", "dbfile", "init"});
  // vx::env_open_method is given all three library calls, close, create and open, together with
  // the opened flag it reads and sets.
  return vx::env_open_method(binding, method, args, kwds, &self->sinfo_rec, &self->opened,
                             self->lock, vorx_sinfo_close, vorx_sinfo_create, vorx_sinfo_open);
}

PyObject* sinfo_set(pySInfo* self, PyObject* args, PyObject* kwds) {
  // Six keyword names; vx::keyword_call parses them and forwards them with the block to
  // vorx_sinfo_set under the object lock.
  static vx::Method method("vorx_sinfo.pySInfo.sinfo_set",
                           {"txn", "sino", "ino", "method", "sgen", "stime"});
  return vx::keyword_call(binding, method, &self->sinfo_rec, self->lock, args, kwds,
                          vorx_sinfo_set);
}

PyObject* sinfo_get(pySInfo* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_sinfo.pySInfo.sinfo_get", {"txn", "sino"});
  return vx::keyword_call(binding, method, &self->sinfo_rec, self->lock, args, kwds,
                          vorx_sinfo_get);
}

PyObject* sinfo_purge(pySInfo* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_sinfo.pySInfo.sinfo_purge", {"txn", "sino"});
  return vx::keyword_call(binding, method, &self->sinfo_rec, self->lock, args, kwds,
                          vorx_sinfo_purge);
}

// Starts a walk and returns a tuple of six: (cursor, sino, ino, method, sgen, stime). The caller
// then steps the walk with sinfo_next and stops it with sinfo_end.
PyObject* sinfo_list(pySInfo* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_sinfo.pySInfo.sinfo_list", {"txn", "sino"});
  vx::Call call(binding, method);
  // walk.out() is where the library writes the new cursor, and walk.object() later gives it to
  // Python as the tuple's first element.
  vx::WalkCursor<VORX_SINFO_REC, vorx_sinfo_end> walk(call, &self->sinfo_rec, self->lock);
  VORX_TXN* txn;
  int64_t sino, ino = 0, stime = 0;  // sino: where the walk starts, then where it stands
  int32_t sgen = 0, method_out = 0;
  PyObject* result;
  int rc;

  // Short-circuit order: sino (index 1) is read before txn (index 0), and the object lock is taken
  // only after every argument has parsed; the first failure jumps to error.
  if (!call.parse(args, kwds) || !call.int64(1, &sino) || !call.txn(0, &txn) ||
      !call.hold(self->lock))
    goto error;
  // The interpreter lock is released for the library call, which touches only locals and the
  // block; the object lock taken by call.hold keeps other calls off the block meanwhile.
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_sinfo_list(&self->sinfo_rec, txn, walk.out(), &sino, &ino, &method_out, &sgen,
                       &stime);
  Py_END_ALLOW_THREADS
  if (!call.check(rc) ||
      (result = vx::tuple_result({walk.object(), vx::long_result(sino), vx::long_result(ino),
                                  vx::int_result(method_out), vx::int_result(sgen),
                                  vx::long_result(stime)})) == nullptr)
    goto error;
  return result;
error:
  return call.fail();
}

// METH_O: the cursor object arrives as the single argument, without tuple parsing.
PyObject* sinfo_next(pySInfo* self, PyObject* cursor_arg) {
  static vx::Method method("vorx_sinfo.pySInfo.sinfo_next", {"cursor"});
  return vx::single_call(binding, method, &self->sinfo_rec, self->lock, cursor_arg,
                         vorx_sinfo_next);
}

PyObject* sinfo_end(pySInfo* self, PyObject* cursor_arg) {
  static vx::Method method("vorx_sinfo.pySInfo.sinfo_end", {"cursor"});
  return vx::single_call(binding, method, &self->sinfo_rec, self->lock, cursor_arg, vorx_sinfo_end);
}

// A module function, not a method, so its first parameter is the module and is unused.
PyObject* sinfo_remove(PyObject*, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_sinfo.sinfo_remove", {"env", "dbfile"});
  return vx::remove_db_record(binding, method, args, kwds, vorx_sinfo_remove);
}

}  // namespace

// Ends with the null entry that Python's method-table scan needs.
PyMethodDef sinfo_methods[] = {
    {"sinfo_close", VX_METHOD(sinfo_close), METH_NOARGS, nullptr},
    {"sinfo_open", VX_METHOD(sinfo_open), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"sinfo_set", VX_METHOD(sinfo_set), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"sinfo_get", VX_METHOD(sinfo_get), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"sinfo_purge", VX_METHOD(sinfo_purge), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"sinfo_list", VX_METHOD(sinfo_list), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"sinfo_next", VX_METHOD(sinfo_next), METH_O, nullptr},
    {"sinfo_end", VX_METHOD(sinfo_end), METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Kept out of sinfo_methods because module init registers it on its own through add_function.
PyMethodDef sinfo_remove_def = {"sinfo_remove", VX_METHOD(sinfo_remove),
                                METH_VARARGS | METH_KEYWORDS, nullptr};

}  // namespace vorx_sinfo
