// What the types whose library block is created in an environment and then opened
// on a database file share (pySInfo, pyACLSIS, pyDFile): their open and close
// sequences around the marker `opened`, and their module's remove function.
// Used by those modules' methods, with the interpreter lock held.
#pragma once

#include "vorx/common/python_first.h"

#include <cstdint>

#include "vorx/common/call.h"
#include "vorx64.h"

namespace vx {

// The open of such a type, after its arguments passed steps 1 to 3: closes a block
// that is still open (so its library state is let go, not created over), runs
// create, marks the object open once check accepted it, then runs open, each
// library call without the interpreter lock. close, create and open are callables
// answering the library's return code. False with the exception set on failure:
// a refused create leaves the object closed, a refused open leaves it open.
template <class Close, class Create, class Open>
bool open_db_record(Call& call, int32_t* opened, Close close, Create create, Open open) {
  const bool was_open = *opened != 0;
  *opened = 0;
  int rc;
  Py_BEGIN_ALLOW_THREADS
  if (was_open) close();
  rc = create();
  Py_END_ALLOW_THREADS
  if (!call.check(rc)) return false;
  *opened = 1;
  Py_BEGIN_ALLOW_THREADS
  rc = open();
  Py_END_ALLOW_THREADS
  return call.check(rc);
}

// The close of such a type: one library close per open, its code not judged. The
// marker is cleared under the interpreter lock, so a second close makes no call.
template <class Close>
PyObject* close_db_record(int32_t* opened, Close close) {
  if (*opened == 0) Py_RETURN_NONE;
  *opened = 0;
  Py_BEGIN_ALLOW_THREADS
  close();
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

// A module function remove(env, dbfile) over the library's remove call.
PyObject* remove_db_record(Binding& binding, Method& method, PyObject* args, PyObject* kwds,
                           int (*remove)(VORX_ENV*, const char*));

}  // namespace vx
