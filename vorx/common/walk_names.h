// What the walks that answer names or keys (directory entries, message maps) share:
// the buffer a step writes its name into, and the end call that clears its cursor.
// Used by the methods, with the interpreter lock held.
#pragma once

#include "pyrt/python_first.h"

#include <cstdint>

#include "vorx/common/call.h"
#include "vorx/common/handle_layout.h"
#include "vorx/common/results.h"
#include "vorx64.h"

namespace vx {

// A name buffer of VORX_NAME_MAX bytes, a local of one walk or next call, and the
// length the library reports for it.
struct NameBuffer {
  char bytes[VORX_NAME_MAX] = {};  // zeroed, like every output
  int32_t length = 0;

  // The name as a result item: None when the step's first output (present) is 0,
  // the length then unread; else a str of the reported length, and ValueError for a
  // length outside the buffer, which is never read past its end.
  PyObject* result(int32_t present) const {
    if (present == 0) Py_RETURN_NONE;
    return bytes_result(bytes, length, VORX_NAME_MAX);
  }
};

// A method that ends a walk and leaves its cursor empty: end(rec, cursorp) runs
// without the interpreter lock, its code is dropped rather than checked, and the
// cursor's cursorp is null afterwards, so the ended library cursor can't be reached
// again through it. The cursor is the method's one positional argument.
template <class Rec>
PyObject* clearing_end_call(Binding& binding, Method& method, Rec* rec, ObjectLock& lock,
                            PyObject* cursor_arg, int (*end)(Rec*, VORX_CURSOR*)) {
  Call call(binding, method, cursor_arg);
  PyObject* cursor;
  if (!call.hold(lock) || !call.cursor(0, &cursor)) return call.fail();
  VORX_CURSOR* cursorp = cursor_pointer(cursor);
  Py_BEGIN_ALLOW_THREADS
  end(rec, cursorp);
  Py_END_ALLOW_THREADS
  set_cursor_pointer(cursor, nullptr);
  Py_RETURN_NONE;
}

}  // namespace vx
