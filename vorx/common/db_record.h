// What the types whose library block is created in an environment and then opened
// on a database file share (pySInfo, pyACLSIS, pyDFile): their open and close
// sequences around the marker `opened` (0 while closed, 1 while the object holds a
// block its create made, and an open's mark while that create awaits its check),
// and their module's remove function.
// Used by those modules' methods, with the interpreter lock held.
#pragma once

#include "pyrt/python_first.h"

#include <cstdint>

#include "vorx/common/call.h"
#include "vorx/common/object_lock.h"
#include "vorx/common/walk.h"
#include "vorx64.h"

namespace vx {

// A mark for `opened` that no other open waiting for its create's check has: 2 up to
// INT32_MAX, then 2 again. REQUIRES: interpreter lock held.
int32_t next_create_mark();

// The open of such a type, after its arguments passed steps 1 to 3: closes a block
// that is still open (so its library state is let go, not created over), runs
// create (a callable answering the library's return code), marks the object open
// once check accepted it, then opens dbfile, each library call without the
// interpreter lock and holding the object's lock. False with the exception set on
// failure: a refused create leaves the object closed, a refused open leaves it open.
//
// While check judges the create, the object is let go, and its created block is
// its own already: `opened` holds this open's mark (another value than 0 and 1), so
// a close or another open meanwhile closes the block before it goes on. This open
// then leaves the object to them: it makes no further call, and answers as check
// did.
template <class Rec, class Create>
bool open_db_record(Call& call, Rec* rec, int32_t* opened, ObjectLock& lock, int (*close)(Rec*),
                    Create create, int (*open)(Rec*, const char*, int32_t), const char* dbfile,
                    int32_t init) {
  call.hold(lock);
  end_pending_walks(rec);
  const bool was_open = *opened != 0;
  const int32_t created = next_create_mark();
  *opened = created;
  int rc;
  Py_BEGIN_ALLOW_THREADS
  if (was_open) close(rec);
  rc = create();
  Py_END_ALLOW_THREADS
  const bool accepted = call.check(rc);
  call.hold(lock);
  if (*opened != created) return accepted;  // closed or opened anew meanwhile
  if (!accepted) {
    *opened = 0;
    return false;
  }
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
  end_pending_walks(rec);
  Py_BEGIN_ALLOW_THREADS
  close(rec);
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

// A module function remove(env, dbfile) over the library's remove call.
PyObject* remove_db_record(Binding& binding, Method& method, PyObject* args, PyObject* kwds,
                           int (*remove)(VORX_ENV*, const char*));

}  // namespace vx
