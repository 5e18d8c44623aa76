// The directory family of pyInode: entries added, looked up, purged, deleted and
// renamed by name, and walks over a directory's entries (dir_walk, and dir_walk_v2,
// which resumes from a cookie) with their next and done calls.
#include "pyrt/python_first.h"

#include <climits>

#include "pyrt/convert.h"
#include "vorx/common/call.h"
#include "vorx/common/forms.h"
#include "vorx/common/results.h"
#include "vorx/common/walk.h"
#include "vorx/common/walk_names.h"
#include "vorx/inode/py_inode.h"

namespace vorx_inode {
namespace {

// The integer outputs of a walk step, each starting at 0.
struct StepOutputs {
  // Shared by start_walk and dir_next, whose library calls fill the same four ints; starting at
  // zero keeps an output the library leaves unwritten from returning garbage.
  int32_t out1 = 0, out2 = 0, out3 = 0, out4 = 0;
};

// What dir_walk_v2 hands the library for its cookie, a pair (integer, name) whose
// name is encoded as UTF-8; a false cookie is none: a null name, length -1 and 1.
class Cookie {
 public:
  Cookie() = default;
  // Copying is refused because the destructor releases encoded_; two copies would release it
  // twice.
  Cookie(const Cookie&) = delete;
  Cookie& operator=(const Cookie&) = delete;
  ~Cookie() { Py_XDECREF(encoded_); }

  // Reads cookie; false with the exception set when it is no such pair.
  bool read(PyObject* cookie);

  const char* name() const { return name_; }
  int32_t length() const { return length_; }
  int32_t integer() const { return integer_; }

 private:
  PyObject* encoded_ = nullptr;  // keeps the name's bytes alive until the method returns
  const char* name_ = nullptr;
  int32_t length_ = -1;
  int32_t integer_ = 1;
};

bool too_many_values() {
  // Always false, so callers can return it directly; the count is fixed at two, the only size
  // unpack_two accepts.
  PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", Py_ssize_t{2});
  return false;
}

bool too_few_values(Py_ssize_t given) {
  // given picks the plural: 1 gives "need more than 1 value to unpack", 0 gives "values".
  PyErr_Format(PyExc_ValueError, "need more than %zd value%s to unpack", given,
               given == 1 ? "" : "s");
  return false;
}

// The two items of value (new references): a tuple's or list's own, or the first
// two that iterating any other object gives, when it gives no third.
bool unpack_two(PyObject* value, PyObject* items[2]) {
  if (PyTuple_CheckExact(value) || PyList_CheckExact(value)) {
    Py_ssize_t size = PySequence_Fast_GET_SIZE(value);
    if (size != 2) return size > 2 ? too_many_values() : too_few_values(size);
    for (int i = 0; i < 2; i++) {
      items[i] = PySequence_Fast_GET_ITEM(value, i);
      // The sequence's items are borrowed, so each gets its own reference to match the iterator
      // path's new ones.
      Py_INCREF(items[i]);
    }
    return true;
  }
  PyObject* iterator = PyObject_GetIter(value);
  if (iterator == nullptr) return false;
  int taken = 0;
  while (taken < 2 && (items[taken] = PyIter_Next(iterator)) != nullptr) taken++;
  bool unpacked = false;
  if (taken < 2) {
    // PyIter_Next gives null both at the end and on an error; the count error is set only when
    // none is pending, so an iterator's own exception is kept.
    if (!PyErr_Occurred()) too_few_values(taken);
  } else if (PyObject* third = PyIter_Next(iterator)) {
    Py_DECREF(third);
    too_many_values();
  } else {
    // Null after two items still needs the error check, since the iterator may have raised instead
    // of ending.
    unpacked = !PyErr_Occurred();
  }
  Py_DECREF(iterator);
  if (!unpacked)
    for (int i = 0; i < taken; i++) Py_DECREF(items[i]);
  return unpacked;
}

// item.encode("utf-8"), which must be a str or None (new reference).
PyObject* encode_utf8(PyObject* item) {
  PyObject* encode = PyObject_GetAttr(item, binding.name_encode);
  if (encode == nullptr) return nullptr;
  PyObject* encoded = PyObject_Call(encode, binding.utf8_args, nullptr);
  Py_DECREF(encode);
  // None passes through unrefused; any other result that is not exactly a str, subclasses
  // included, is a TypeError and its reference is dropped.
  if (encoded != nullptr && encoded != Py_None && !PyString_CheckExact(encoded)) {
    PyErr_Format(PyExc_TypeError, "Expected bytes, got %.200s", Py_TYPE(encoded)->tp_name);
    Py_CLEAR(encoded);
  }
  return encoded;
}

bool Cookie::read(PyObject* cookie) {
  int32_t given;
  if (!vx::to_truth(cookie, &given)) return false;
  // A false object returns at once with every field at its default and no unpacking done.
  if (!given) return true;
  PyObject* items[2];
  if (!unpack_two(cookie, items)) return false;
  Py_ssize_t size = 0;
  // Short-circuit order: the integer is converted before the name is encoded, and to_bytes is
  // reached only with an encoding in hand; integer_ may already hold the new value when a later
  // step fails.
  bool read = vx::to_int32(items[0], &integer_) && (encoded_ = encode_utf8(items[1])) != nullptr &&
              vx::to_bytes(encoded_, &name_, &size);  // None fails here
  Py_DECREF(items[0]);
  Py_DECREF(items[1]);
  // A name of 2147483648 bytes or more cannot be passed as an int32 length, so it is refused here.
  if (read && size > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "cookie name longer than 2147483647 bytes");
    read = false;
  }
  // length_ goes back to -1 on any failure, so a failed read never reports a length.
  length_ = read ? static_cast<int32_t>(size) : -1;
  return read;
}

PyObject* dir_add(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.dir_add",
                           {"txn", "name", "namelen", "cver", "type", "cino"});
  // Delegated to keyword_call, like dir_purge and dir_del; dir_lookup is written out because cino
  // may be omitted.
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds, vorx_dir_add);
}

PyObject* dir_lookup(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.dir_lookup",
                           {"txn", "name", "namelen", "ver", "cino"}, 1);
  vx::Call call(binding, method);
  VORX_TXN* txn;
  const char* name;
  Py_ssize_t name_size;
  int32_t namelen, ver, cino = 0, out1 = 0, out2 = 0, out3 = 0;
  PyObject* result;
  int rc;

  // cino is converted only when given, otherwise it stays 0; either way its address goes to the
  // library, which may overwrite it, and its value after the call is the result's fourth item.
  if (!call.parse(args, kwds) || !call.bytes(1, &name, &name_size) || !call.int32(2, &namelen) ||
      !call.int32(3, &ver) || (call.given(4) && !call.int32(4, &cino)) || !call.txn(0, &txn) ||
      !call.length_within(2, namelen, 1, name_size) || !call.hold(self->lock))
    goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_dir_lookup(&self->inode_rec, txn, name, namelen, ver, &out1, &out2, &out3, &cino);
  Py_END_ALLOW_THREADS
  if (!call.check(rc) ||
      (result = vx::tuple_result({vx::int_result(out1), vx::int_result(out2), vx::int_result(out3),
                                  vx::int_result(cino)})) == nullptr)
    goto error;
  return result;
error:
  return call.fail();
}

PyObject* dir_purge(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.dir_purge", {"txn", "name", "namelen", "cver"});
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_dir_purge);
}

PyObject* dir_del(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.dir_del",
                           {"txn", "name", "namelen", "ver", "cino"});
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds, vorx_dir_del);
}

PyObject* dir_rename(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.dir_rename",
                           {"txn", "old", "oldlen", "new", "newlen", "overwrite"}, 1);
  vx::Call call(binding, method);
  VORX_TXN* txn;
  const char *old_name, *new_name;
  Py_ssize_t old_size, new_size;
  int32_t oldlen, newlen, overwrite;
  int rc;

  // Each length is checked against its own bytes, oldlen against old and newlen against new, after
  // txn and before the lock; overwrite is read by truth.
  if (!call.parse(args, kwds) || !call.bytes(1, &old_name, &old_size) ||
      !call.int32(2, &oldlen) || !call.bytes(3, &new_name, &new_size) ||
      !call.int32(4, &newlen) || !call.truth(5, &overwrite, 1) || !call.txn(0, &txn) ||
      !call.length_within(2, oldlen, 1, old_size) || !call.length_within(4, newlen, 3, new_size) ||
      !call.hold(self->lock))
    goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_dir_rename(&self->inode_rec, txn, old_name, oldlen, new_name, newlen, overwrite);
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) goto error;
  Py_RETURN_NONE;
error:
  return call.fail();
}

// dir_walk and dir_walk_v2: the cursor first, then the first answer.
PyObject* start_walk(pyInode* self, PyObject* args, PyObject* kwds, vx::Method& method,
                     bool with_cookie) {
  // Shared by both walk methods; with_cookie picks the library call, and dir_walk never reads a
  // cookie, so its Cookie's defaults go unused.
  vx::Call call(binding, method);
  // Built first with vorx_dir_done as its end call; walk.object() heads the result and is what
  // dir_next and dir_done take back.
  vx::WalkCursor<VORX_INODE_REC, vorx_dir_done> walk(call, &self->inode_rec, self->lock);
  vx::NameBuffer name;
  StepOutputs out;
  Cookie cookie;
  VORX_TXN* txn;
  int32_t ver;
  PyObject* result;
  int rc;

  if (!call.parse(args, kwds) || !call.int32(1, &ver) || !call.txn(0, &txn) ||
      (with_cookie && call.given(2) && !cookie.read(call.arg(2))) || !call.hold(self->lock))
    goto error;
  Py_BEGIN_ALLOW_THREADS
  if (with_cookie)
    rc = vorx_dir_walk_v2(&self->inode_rec, txn, ver, walk.out(), &out.out1, &out.out2, name.bytes,
                          &name.length, &out.out3, &out.out4, cookie.name(), cookie.length(),
                          cookie.integer());
  else
    rc = vorx_dir_walk(&self->inode_rec, txn, ver, walk.out(), &out.out1, &out.out2, name.bytes,
                       &name.length, &out.out3, &out.out4);
  // name.result is given out.out1 along with the buffer the library filled; the six items follow
  // the library's output order.
  Py_END_ALLOW_THREADS
  if (!call.check(rc) ||
      (result = vx::tuple_result({walk.object(), vx::int_result(out.out1),
                                  vx::int_result(out.out2), name.result(out.out1),
                                  vx::int_result(out.out3), vx::int_result(out.out4)})) == nullptr)
    goto error;
  return result;
error:
  return call.fail();
}

PyObject* dir_walk(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.dir_walk", {"txn", "ver"});
  return start_walk(self, args, kwds, method, false);
}

PyObject* dir_walk_v2(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.dir_walk_v2", {"txn", "ver", "cookie"}, 1);
  // cookie is a third, optional name here; a pair such as (7, "b") is encoded and passed, a false
  // one gives the defaults.
  return start_walk(self, args, kwds, method, true);
}

PyObject* dir_next(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.dir_next", {"cursor", "ver"});
  vx::Call call(binding, method);
  vx::NameBuffer name;
  StepOutputs out;
  VORX_CURSOR* cursor;
  int32_t ver;
  PyObject* result;
  int rc;

  // Here the lock is taken before the cursor is converted, where the other methods convert every
  // argument first.
  if (!call.parse(args, kwds) || !call.int32(1, &ver) || !call.hold(self->lock) ||
      !call.cursor(0, &cursor))
    goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_dir_next(&self->inode_rec, cursor, ver, &out.out1, &out.out2, name.bytes, &name.length,
                     &out.out3, &out.out4);
  Py_END_ALLOW_THREADS
  if (!call.check(rc) ||
      (result = vx::tuple_result({vx::int_result(out.out1), vx::int_result(out.out2),
                                  name.result(out.out1), vx::int_result(out.out3),
                                  vx::int_result(out.out4)})) == nullptr)
    goto error;
  return result;
error:
  return call.fail();
}

PyObject* dir_done(pyInode* self, PyObject* cursor_arg) {
  static vx::Method method("vorx_inode.pyInode.dir_done", {"cursor"});
  // Ends a directory walk through clearing_end_call, where the blob and block map families use
  // single_call for their done methods.
  return vx::clearing_end_call(binding, method, &self->inode_rec, self->lock, cursor_arg,
                               vorx_dir_done);
}

}  // namespace

// The null entry ends the table; dir_done is the only entry here that takes its cursor as a single
// object.
PyMethodDef dir_methods[] = {
    {"dir_add", VX_METHOD(dir_add), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"dir_lookup", VX_METHOD(dir_lookup), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"dir_purge", VX_METHOD(dir_purge), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"dir_del", VX_METHOD(dir_del), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"dir_rename", VX_METHOD(dir_rename), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"dir_walk", VX_METHOD(dir_walk), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"dir_walk_v2", VX_METHOD(dir_walk_v2), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"dir_next", VX_METHOD(dir_next), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"dir_done", VX_METHOD(dir_done), METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace vorx_inode
