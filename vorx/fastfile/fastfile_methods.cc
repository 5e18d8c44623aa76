// pyFastFile's construction and methods: open a file, write blocks and blob parts,
// flush, read records back, close; and the module function ffile_delete.
#include "pyrt/python_first.h"

#include "vorx/common/call.h"
#include "vorx/common/library_buffer.h"
#include "vorx/common/results.h"
#include "vorx/fastfile/py_fastfile.h"

namespace vorx_fastfile {
namespace {

// The object's handle, read holding its lock until the call has done with what the
// library hands back, so no close or second call comes between; without one (after
// close) the call is refused, the file let go, before any library call.
bool need_handle(vx::Call& call, pyFastFile* self, vx::Method& method, VORX_FASTFILE** ffile) {
  call.hold(self->lock);
  *ffile = self->ffile;
  if (*ffile != nullptr) return true;
  call.let_go();
  PyErr_Format(PyExc_ValueError, "%s() on a closed fast file", method.name());
  return false;
}

PyObject* ffile_open(pyFastFile* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_fastfile.pyFastFile.ffile_open",
                           {"mode", "fname", "foff", "padoff"});
  vx::Call call(binding, method);
  VORX_FASTFILE* ffile;
  int32_t mode;
  const char* fname;
  int64_t foff, padoff;
  int rc;

  if (!call.parse(args, kwds) || !call.int32(0, &mode) || !call.path(1, &fname) ||
      !call.int64(2, &foff) || !call.int64(3, &padoff) || !need_handle(call, self, method, &ffile))
    goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_fastfile_open(ffile, mode, fname, foff, padoff);
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) goto error;
  Py_RETURN_NONE;
error:
  return call.fail();
}

PyObject* fastfile_close(pyFastFile* self, PyObject*) {
  vx::ObjectHold hold(self->lock);  // a call on the file in flight ends first
  VORX_FASTFILE* ffile = self->ffile;
  if (ffile == nullptr) Py_RETURN_NONE;
  self->ffile = nullptr;  // a second close finds none
  Py_BEGIN_ALLOW_THREADS
  vorx_fastfile_close(ffile);
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

PyObject* ffile_newblk(pyFastFile* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_fastfile.pyFastFile.ffile_newblk", {"buf", "buflen", "handle"});
  vx::Call call(binding, method);
  VORX_FASTFILE* ffile;
  const char* buf;
  Py_ssize_t buf_size;
  int32_t buflen;
  int64_t handle, x = 0;
  int32_t y = 0;
  int rc;

  if (!call.parse(args, kwds) || !call.bytes(0, &buf, &buf_size) || !call.int32(1, &buflen) ||
      !call.length_within(1, buflen, 0, buf_size) || !call.int64(2, &handle) ||
      !need_handle(call, self, method, &ffile))
    goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_fastfile_newblk(ffile, buf, buflen, handle, &x, &y);
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) goto error;
  return vx::tuple_result({vx::long_result(x), vx::int_result(y)});
error:
  return call.fail();
}

PyObject* ffile_flush(pyFastFile* self, PyObject*) {
  static vx::Method method("vorx_fastfile.pyFastFile.ffile_flush", {});
  vx::Call call(binding, method);
  VORX_FASTFILE* ffile;
  int64_t x = 0;
  int rc;

  if (!need_handle(call, self, method, &ffile)) goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_fastfile_flush(ffile, &x);
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) goto error;
  return vx::long_result(x);
error:
  return call.fail();
}

PyObject* ffile_blobwrite(pyFastFile* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_fastfile.pyFastFile.ffile_blobwrite",
                           {"buf", "buflen", "offset", "size"});
  vx::Call call(binding, method);
  VORX_FASTFILE* ffile;
  const char* buf;
  Py_ssize_t buf_size;
  int32_t buflen, size, x = 0;
  int64_t offset;
  int rc;

  if (!call.parse(args, kwds) || !call.bytes(0, &buf, &buf_size) || !call.int32(1, &buflen) ||
      !call.length_within(1, buflen, 0, buf_size) || !call.int64(2, &offset) ||
      !call.int32(3, &size) || !need_handle(call, self, method, &ffile))
    goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_fastfile_blobwrite(ffile, buf, buflen, offset, size, &x);
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) goto error;
  return vx::int_result(x);
error:
  return call.fail();
}

PyObject* ffile_bpartsize(pyFastFile* self, PyObject*) {
  static vx::Method method("vorx_fastfile.pyFastFile.ffile_bpartsize", {});
  vx::Call call(binding, method);
  VORX_FASTFILE* ffile;
  int64_t sizes[2] = {};
  int rc;

  if (!need_handle(call, self, method, &ffile)) goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_fastfile_bpartsize(ffile, &sizes[0], &sizes[1]);
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) goto error;
  return vx::longs_result(sizes, 2);
error:
  return call.fail();
}

PyObject* ffile_blobread(pyFastFile* self, PyObject*) {
  static vx::Method method("vorx_fastfile.pyFastFile.ffile_blobread", {});
  vx::Call call(binding, method);
  // The data stays the library's until the handle's next call: there is no release
  // call, and no release handle is ever set.
  vx::LibraryBuffer data(nullptr, vx::LibraryBuffer::ReleaseBy::handle,
                         vx::LibraryBuffer::Lock::held);
  VORX_FASTFILE* ffile;
  int32_t y = 0;
  int64_t x = 0, z = 0;
  PyObject *copy, *result;
  int rc;

  if (!need_handle(call, self, method, &ffile)) goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_fastfile_blobread(ffile, data.data(), data.length(), &x, &y, &z);
  // Kept while the file is held: check lets it go and runs Python code, and another
  // thread may then close the file or read it again, and the data goes.
  data.keep();
  Py_END_ALLOW_THREADS
  if (!call.check(rc) || (copy = data.copy()) == nullptr ||
      (result = vx::tuple_result({copy, vx::long_result(x), vx::int_result(y),
                                  vx::long_result(z)})) == nullptr)
    goto error;
  return result;
error:
  return call.fail();
}

PyObject* ffile_delete(PyObject*, PyObject* name) {
  static vx::Method method("vorx_fastfile.ffile_delete", {"name"});
  vx::Call call(binding, method, name);
  const char* path;
  int rc;

  if (!call.path(0, &path)) goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_fastfile_delete(path);
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) goto error;
  return vx::int_result(rc);
error:
  return call.fail();
}

}  // namespace

PyObject* fastfile_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_fastfile.pyFastFile.__cinit__", {"dwsize", "lazy"});
  vx::Call call(binding, method);
  PyObject* self = type->tp_alloc(type, 0);
  VORX_FASTFILE* ffile = nullptr;
  int32_t dwsize, lazy;
  int rc;

  if (self == nullptr) return nullptr;
  if (!call.parse(args, kwds) || !call.int32(0, &dwsize) || !call.int32(1, &lazy)) goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_fastfile_create(&ffile, dwsize, lazy);
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) {
    if (ffile != nullptr) {  // a handle made for a refused call still goes back
      Py_BEGIN_ALLOW_THREADS
      vorx_fastfile_close(ffile);
      Py_END_ALLOW_THREADS
    }
    goto error;
  }
  reinterpret_cast<pyFastFile*>(self)->ffile = ffile;
  return self;
error:
  Py_DECREF(self);  // its destructor finds no handle
  return call.fail();
}

PyMethodDef fastfile_methods[] = {
    {"ffile_open", VX_METHOD(ffile_open), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"close", VX_METHOD(fastfile_close), METH_NOARGS, nullptr},
    {"ffile_newblk", VX_METHOD(ffile_newblk), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"ffile_flush", VX_METHOD(ffile_flush), METH_NOARGS, nullptr},
    {"ffile_blobwrite", VX_METHOD(ffile_blobwrite), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"ffile_bpartsize", VX_METHOD(ffile_bpartsize), METH_NOARGS, nullptr},
    {"ffile_blobread", VX_METHOD(ffile_blobread), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef ffile_delete_def = {"ffile_delete", VX_METHOD(ffile_delete), METH_O, nullptr};

}  // namespace vorx_fastfile
