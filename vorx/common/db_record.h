// What the types whose library block is created in an environment and then opened
// on a database file share (pySInfo, pyACLSIS, pyDFile): their open and close
// sequences around the marker `opened`, and their module's remove function.
// Used by those modules' methods, with the interpreter lock held.
#pragma once

#include "pyrt/python_first.h"

#include <cstdint>

#include "vorx/common/call.h"
#include "vorx/common/object_lock.h"
#include "vorx64.h"

namespace vx {

// The open of such a type, after its arguments passed steps 1 to 3: closes a block
// that is still open (so its library state is let go, not created over), runs
// create (a callable answering the library's return code), marks the object open
// once check accepted it, then opens dbfile, each library call without the
// interpreter lock and holding the object's lock. False with the exception set on
// failure: a refused create leaves the object closed, a refused open leaves it open.
template <class Rec, class Create>
bool open_db_record(Call& call, Rec* rec, int32_t* opened, ObjectLock& lock, int (*close)(Rec*),
                    Create create, int (*open)(Rec*, const char*, int32_t), const char* dbfile,
                    int32_t init) {
  call.hold(lock);
  const bool was_open = *opened != 0;
  *opened = 0;
  int rc;
  Py_BEGIN_ALLOW_THREADS
  if (was_open) close(rec);
  rc = create();
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) return false;
  call.hold(lock);
  *opened = 1;
  Py_BEGIN_ALLOW_THREADS
  rc = open(rec, dbfile, init);
  Py_END_ALLOW_THREADS
  return call.check(rc);
}

// The whole open method, open(env, dbfile, init), of such a type whose create call
// takes the environment alone.
template <class Rec>
PyObject* env_open_method(Binding& binding, Method& method, PyObject* args, PyObject* kwds,
                          Rec* rec, int32_t* opened, ObjectLock& lock, int (*close)(Rec*),
                          int (*create)(Rec*, VORX_ENV*), int (*open)(Rec*, const char*, int32_t)) {
  Call call(binding, method);
  VORX_ENV* env;
  const char* dbfile;
  int32_t init;
  if (!call.parse(args, kwds) || !call.path(1, &dbfile) || !call.truth(2, &init) ||
      !call.env(0, &env) ||
      !open_db_record(
          call, rec, opened, lock, close, [rec, env, create] { return create(rec, env); }, open,
          dbfile, init))
    return call.fail();
  Py_RETURN_NONE;
}

// The close of such a type: one library close per open, its code not judged. It waits
// for a call on the object in flight; the marker is cleared holding the object's lock,
// so a second close makes no call.
template <class Rec>
PyObject* close_db_record(Rec* rec, int32_t* opened, ObjectLock& lock, int (*close)(Rec*)) {
  ObjectHold hold(lock);
  if (*opened == 0) Py_RETURN_NONE;
  *opened = 0;
  Py_BEGIN_ALLOW_THREADS
  close(rec);
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

// A module function remove(env, dbfile) over the library's remove call.
PyObject* remove_db_record(Binding& binding, Method& method, PyObject* args, PyObject* kwds,
                           int (*remove)(VORX_ENV*, const char*));

}  // namespace vx
