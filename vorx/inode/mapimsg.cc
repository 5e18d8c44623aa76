// The message map family of pyInode: message keys read, written and removed by
// version, message blocks and blobs held and entered by hash, and two walks (over
// a map's versions and over its keys) with their one end call. Infos the library
// hands out are copied into a str and given back with vorx_mapimsg_freebuf, by
// their data pointer and holding the interpreter lock.
#include "pyrt/python_first.h"

#include "vorx/common/call.h"
#include "vorx/common/forms.h"
#include "vorx/common/library_buffer.h"
#include "vorx/common/results.h"
#include "vorx/common/walk.h"
#include "vorx/common/walk_names.h"
#include "vorx/inode/py_inode.h"

namespace vorx_inode {
namespace {

// Adapts vorx_mapimsg_freebuf to the void* release signature LibraryBuffer calls, and adds only
// the cast to char*.
int free_info(void* buf) { return vorx_mapimsg_freebuf(static_cast<char*>(buf)); }

// A buffer of a message info, as vorx_mapimsg_freebuf takes it back.
class Info : public vx::LibraryBuffer {
 public:
  // Release by data means the data pointer the library filled in is what reaches free_info.
  Info() : LibraryBuffer(free_info, ReleaseBy::data, Lock::held) {}
};

// The arguments that name a key, a hash or a sum: txn, the bytes and their length,
// and an int after them.
struct KeyArgs {
  // Converted after the bytes and both ints, so a bad txn is reported only once those have passed.
  VORX_TXN* txn;
  // Together with key_size, taken from argument 1 by call.bytes.
  const char* key;
  Py_ssize_t key_size;
  // keylen is argument 2 and is tested against key_size. number is argument 3 and carries
  // whichever int the method lists third after the bytes, such as ver, cver, pbsz or bsize.
  int32_t keylen, number;

  // Steps 2 and 3 for them, with convert_more converting the method's arguments
  // after them before the handle test.
  template <class More>
  bool take(vx::Call& call, More convert_more) {
    // The order is bytes, keylen, number, convert_more, txn, then the length test, so the test
    // sees both keylen and key_size already converted.
    return call.bytes(1, &key, &key_size) && call.int32(2, &keylen) && call.int32(3, &number) &&
           convert_more() && call.txn(0, &txn) && call.length_within(2, keylen, 1, key_size);
  }
  bool take(vx::Call& call) {
    // The form for methods with nothing to convert after the int: the extra step always succeeds.
    return take(call, [] { return true; });
  }
};

PyObject* mapimsg_findi(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.mapimsg_findi", {"txn", "mkey", "mkeylen", "ver"});
  vx::Call call(binding, method);
  KeyArgs key;
  Info info;
  int32_t out1 = 0, out2 = 0;
  PyObject *data, *result;
  int rc;

  // The lock is held only after every argument has converted.
  if (!call.parse(args, kwds) || !key.take(call) || !call.hold(self->lock)) goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_mapimsg_findi(&self->inode_rec, key.txn, key.key, key.keylen, key.number, &out1,
                          &out2, info.data(), info.length());
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) goto error;
  // reported_length is the length the library wrote back, tested before any copy is attempted.
  if (info.reported_length() == 0) {
    info.forget();  // an empty info is no buffer to give back
    // Builds an empty str directly, since there is no library data to copy.
    data = PyString_FromStringAndSize(nullptr, 0);
  } else {
    data = info.copy();
    info.give_back();
  }
  // Result is (out1, out2, info).
  if ((result = vx::tuple_result({vx::int_result(out1), vx::int_result(out2), data})) == nullptr)
    goto error;
  return result;
error:
  return call.fail();
}

PyObject* mapimsg_getvent(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.mapimsg_getvent",
                           {"txn", "mkey", "mkeylen", "cver"});
  // keyword_call does the whole call from the four names, the same names getient parses itself.
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_mapimsg_getvent);
}

PyObject* mapimsg_getient(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.mapimsg_getient",
                           {"txn", "mkey", "mkeylen", "cver"});
  vx::Call call(binding, method);
  KeyArgs key;
  Info info;
  PyObject* data;
  int rc;

  // The same conversion as findi, with the fourth name cver going into key.number.
  if (!call.parse(args, kwds) || !key.take(call) || !call.hold(self->lock)) goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_mapimsg_getient(&self->inode_rec, key.txn, key.key, key.keylen, key.number,
                            info.data(), info.length());
  Py_END_ALLOW_THREADS
  if (!call.check(rc) || (data = info.copy()) == nullptr) goto error;
  // The buffer goes back only after the copy has succeeded. The copy alone is returned, with no
  // integer outputs.
  info.give_back();
  return data;
error:
  return call.fail();
}

PyObject* mapimsg_delvent(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.mapimsg_delvent", {"txn", "mkey", "mklen", "cver"});
  // Note mklen rather than mkeylen in these names. keyword_call does the whole call.
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_mapimsg_delvent);
}

PyObject* mapimsg_delient(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.mapimsg_delient", {"txn", "mkey", "mklen", "cver"});
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_mapimsg_delient);
}

PyObject* mapimsg_purge(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.mapimsg_purge",
                           {"txn", "mkey", "mklen", "cver", "msgsz"});
  // Like delvent, plus msgsz, handed to vorx_mapimsg_purge by keyword_call.
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_mapimsg_purge);
}

PyObject* mapimsg_delv(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.mapimsg_delv",
                           {"txn", "mkey", "mkeylen", "cver", "ver", "msgsz"});
  // Six names for vorx_mapimsg_delv, with cver and ver both passed.
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_mapimsg_delv);
}

PyObject* mapimsg_holdblk(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.mapimsg_holdblk",
                           {"txn", "hash", "hlen", "pbsz", "cacheonly"});
  vx::Call call(binding, method);
  KeyArgs hash;
  int32_t cacheonly;
  int64_t out = 0;
  PyObject* result;
  int rc;

  // The lambda captures call by reference and converts cacheonly, argument 4, inside take. This
  // happens before txn and the key length test, so it runs before them. hash.number holds pbsz.
  if (!call.parse(args, kwds) || !hash.take(call, [&] { return call.truth(4, &cacheonly); }) ||
      !call.hold(self->lock))
    goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_mapimsg_holdblk(&self->inode_rec, hash.txn, hash.key, hash.keylen, hash.number,
                            cacheonly, &out);
  Py_END_ALLOW_THREADS
  if (!call.check(rc) || (result = vx::long_result(out)) == nullptr) goto error;
  return result;
error:
  return call.fail();
}

PyObject* mapimsg_getblob(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.mapimsg_getblob", {"txn", "sum", "slen", "bsize"});
  vx::Call call(binding, method);
  KeyArgs sum;
  int64_t out64 = 0;
  int32_t out1 = 0;
  PyObject* result;
  int rc;

  if (!call.parse(args, kwds) || !sum.take(call) || !call.hold(self->lock)) goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_mapimsg_getblob(&self->inode_rec, sum.txn, sum.key, sum.keylen, sum.number, &out64,
                            &out1);
  Py_END_ALLOW_THREADS
  if (!call.check(rc) ||
      (result = vx::tuple_result({vx::long_result(out64), vx::bool_result(out1)})) == nullptr)
    goto error;
  return result;
error:
  return call.fail();
}

PyObject* mapimsg_enterblk(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method(
      "vorx_inode.pyInode.mapimsg_enterblk",
      {"txn", "hash", "hlen", "dindex", "dver", "coff", "size", "handle"});
  // Eight names including handle, handed to vorx_mapimsg_enterblk by keyword_call.
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_mapimsg_enterblk);
}

PyObject* mapimsg_enterblob(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.mapimsg_enterblob",
                           {"txn", "handle", "sum", "slen", "blobsize", "disksize"});
  // Note that handle comes second here, straight after txn.
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_mapimsg_enterblob);
}

PyObject* mapimsg_update(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.mapimsg_update",
                           {"txn", "mkey", "mkeylen", "info", "ilen", "ver", "dver"});
  // info and ilen are passed along with the key for vorx_mapimsg_update.
  return vx::keyword_call(binding, method, &self->inode_rec, self->lock, args, kwds,
                          vorx_mapimsg_update);
}

// mapimsg_walk and mapimid_walk: the cursor first, then the first answer. Only the
// former has a second integer output.
PyObject* start_walk(pyInode* self, PyObject* args, PyObject* kwds, vx::Method& method,
                     bool by_version) {
  // The caller passes its own static Method, so one body serves both names.
  vx::Call call(binding, method);
  // Both walks are tied to vorx_mapimsg_done as their end call, which mapimsg_done also uses.
  vx::WalkCursor<VORX_INODE_REC, vorx_mapimsg_done> walk(call, &self->inode_rec, self->lock);
  // Receives the key the library writes back, as bytes plus a length.
  vx::NameBuffer key;
  VORX_TXN* txn;
  const char* lastkey;
  Py_ssize_t lastkey_size;
  int32_t lastver, lastkeylen, out1 = 0, out2 = 0;
  PyObject* result;
  int rc;

  // Arguments are converted in the order lastver, lastkey, lastkeylen, txn, then lastkeylen is
  // checked against lastkey's size, and the lock is held last.
  if (!call.parse(args, kwds) || !call.int32(1, &lastver) ||
      !call.bytes(2, &lastkey, &lastkey_size) || !call.int32(3, &lastkeylen) ||
      !call.txn(0, &txn) || !call.length_within(3, lastkeylen, 2, lastkey_size) ||
      !call.hold(self->lock))
    goto error;
  Py_BEGIN_ALLOW_THREADS
  if (by_version)
    rc = vorx_mapimsg_walk(&self->inode_rec, txn, lastver, lastkey, lastkeylen, walk.out(), &out1,
                           &out2, key.bytes, &key.length);
  else
    rc = vorx_mapimid_walk(&self->inode_rec, txn, lastver, lastkey, lastkeylen, walk.out(), &out1,
                           key.bytes, &key.length);
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) goto error;
  // By version the result is (cursor, out1, out2, key); otherwise it is (cursor, out1, key).
  // key.result receives out1 in both.
  result = by_version ? vx::tuple_result({walk.object(), vx::int_result(out1),
                                          vx::int_result(out2), key.result(out1)})
                      : vx::tuple_result({walk.object(), vx::int_result(out1), key.result(out1)});
  if (result == nullptr) goto error;
  return result;
error:
  return call.fail();
}

PyObject* mapimsg_walk(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.mapimsg_walk",
                           {"txn", "lastver", "lastkey", "lastkeylen"});
  return start_walk(self, args, kwds, method, true);
}

PyObject* mapimid_walk(pyInode* self, PyObject* args, PyObject* kwds) {
  static vx::Method method("vorx_inode.pyInode.mapimid_walk",
                           {"txn", "lastver", "lastkey", "lastkeylen"});
  return start_walk(self, args, kwds, method, false);
}

PyObject* mapimsg_next(pyInode* self, PyObject* cursor_arg) {
  static vx::Method method("vorx_inode.pyInode.mapimsg_next", {"cursor"});
  // The Call is built with cursor_arg, so there is no parse step and cursor(0) reads that single
  // argument.
  vx::Call call(binding, method, cursor_arg);
  vx::NameBuffer key;
  VORX_CURSOR* cursor;
  int32_t out1 = 0, out2 = 0;
  PyObject* result;
  int rc;

  // The lock is held before the cursor is converted, as in eatr_next.
  if (!call.hold(self->lock) || !call.cursor(0, &cursor)) goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_mapimsg_next(&self->inode_rec, cursor, &out1, &out2, key.bytes, &key.length);
  Py_END_ALLOW_THREADS
  if (!call.check(rc) ||
      (result = vx::tuple_result({vx::int_result(out1), vx::int_result(out2), key.result(out1)})) ==
          nullptr)
    goto error;
  return result;
error:
  return call.fail();
}

PyObject* mapimid_next(pyInode* self, PyObject* cursor_arg) {
  static vx::Method method("vorx_inode.pyInode.mapimid_next", {"cursor"});
  vx::Call call(binding, method, cursor_arg);
  vx::NameBuffer key;
  VORX_CURSOR* cursor;
  int32_t out1 = 0;
  PyObject* result;
  int rc;

  if (!call.hold(self->lock) || !call.cursor(0, &cursor)) goto error;
  Py_BEGIN_ALLOW_THREADS
  rc = vorx_mapimid_next(&self->inode_rec, cursor, &out1, key.bytes, &key.length);
  Py_END_ALLOW_THREADS
  if (!call.check(rc) ||
      (result = vx::tuple_result({vx::int_result(out1), key.result(out1)})) == nullptr)
    goto error;
  return result;
error:
  return call.fail();
}

PyObject* mapimsg_done(pyInode* self, PyObject* cursor_arg) {
  static vx::Method method("vorx_inode.pyInode.mapimsg_done", {"cursor"});
  // clearing_end_call is used rather than the single_call of eatr_done and stat_done. This one end
  // call serves cursors from both walks.
  return vx::clearing_end_call(binding, method, &self->inode_rec, self->lock, cursor_arg,
                               vorx_mapimsg_done);
}

}  // namespace

// mapimsg_next, mapimid_next and mapimsg_done are METH_O and take the cursor positionally.
PyMethodDef mapimsg_methods[] = {
    {"mapimsg_findi", VX_METHOD(mapimsg_findi), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"mapimsg_getvent", VX_METHOD(mapimsg_getvent), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"mapimsg_getient", VX_METHOD(mapimsg_getient), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"mapimsg_delvent", VX_METHOD(mapimsg_delvent), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"mapimsg_delient", VX_METHOD(mapimsg_delient), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"mapimsg_purge", VX_METHOD(mapimsg_purge), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"mapimsg_delv", VX_METHOD(mapimsg_delv), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"mapimsg_holdblk", VX_METHOD(mapimsg_holdblk), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"mapimsg_getblob", VX_METHOD(mapimsg_getblob), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"mapimsg_enterblk", VX_METHOD(mapimsg_enterblk), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"mapimsg_enterblob", VX_METHOD(mapimsg_enterblob), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"mapimsg_update", VX_METHOD(mapimsg_update), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"mapimsg_walk", VX_METHOD(mapimsg_walk), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"mapimsg_next", VX_METHOD(mapimsg_next), METH_O, nullptr},
    {"mapimid_walk", VX_METHOD(mapimid_walk), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"mapimid_next", VX_METHOD(mapimid_next), METH_O, nullptr},
    {"mapimsg_done", VX_METHOD(mapimsg_done), METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace vorx_inode
