// Method and Call: the binding call protocol that every method of the binding
// modules follows, so each method body reads as a short table:
//
//   static vx::Method method("vorx_inode.pyInode.quota_update", {"txn", "fscurrentd", ...});
//   vx::Call call(binding, method);
//   if (!call.parse(args, kwds) || !call.int64(1, &fscurrentd) || ... || !call.txn(0, &txn) ||
//       !call.hold(self->lock))                     // steps 1 to 3, then the object's lock
//     goto error;
//   Py_BEGIN_ALLOW_THREADS
//   rc = vorx_inode_usg(&self->inode_rec, txn, ...);  // step 4: one library call
//   Py_END_ALLOW_THREADS
//   if (!call.check(rc))                            // step 5: vorx_error.check
//     goto error;
//   return result;                                  // step 6
// error:
//   return call.fail();                             // step 8: traceback entry
//
// Each conversion and type test names its argument by index into the method's
// parameter list, and answers false with the exception set when it refuses.
// Used by the binding modules' methods, with the interpreter lock held.
#pragma once

#include "pyrt/python_first.h"

#include <cstdint>

#include "pyrt/arguments.h"
#include "vorx/common/binding.h"
#include "vorx/common/object_lock.h"
#include "vorx64.h"

namespace vx {

// One call of a method, from its arguments to its result.
class Call {
 public:
  Call(Binding& binding, Method& method);
  // For a method that takes exactly one positional argument (the host parsed it).
  Call(Binding& binding, Method& method, PyObject* only_arg);
  ~Call() { let_go(); }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // Step 1: positional and keyword arguments, each held until the call is over; a
  // missing optional one stays absent.
  bool parse(PyObject* args, PyObject* kwds);
  // The argument as given (held by the call), or null when an optional one was left out.
  PyObject* arg(int i) const { return argv_[i]; }
  bool given(int i) const { return argv_[i] != nullptr; }

  // Step 2: conversions.
  bool int32(int i, int32_t* out);
  bool int64(int i, int64_t* out);
  // The bytes of a str, or of a unicode in the default encoding; valid during the call,
  // which holds the argument.
  bool bytes(int i, const char** data, Py_ssize_t* size);
  // A byte string naming a file: it may not hold a NUL byte (TypeError).
  bool path(int i, const char** path);
  // 1 or 0 by the object's truth; an absent optional argument gives otherwise.
  bool truth(int i, int32_t* out, int32_t otherwise = 0);
  // Refuses a length argument that would let the library read outside the byte
  // string it goes with: below 0 or above size (ValueError).
  bool length_within(int length_index, int32_t length, int bytes_index, Py_ssize_t size);

  // Step 3: handle type tests (an instance of the type or of a subtype; None refused;
  // nothing passes for a type the module's import never took).
  bool txn(int i, VORX_TXN** txnp);
  bool env(int i, VORX_ENV** envp);
  bool cursor(int i, PyObject** cursor);
  // A vorx_cursor's library cursor (cursorp).
  bool cursor(int i, VORX_CURSOR** cursorp);
  bool itab(int i, VORX_ITAB_REC** itab_rec);
  // Any type; with none_ok, None passes and gives *out null.
  bool instance(int i, PyTypeObject* type, bool none_ok, PyObject** out);

  // Holds the lock of the object whose library state the call hands over (waiting for
  // a call on it in flight, without the interpreter lock), until check, an error, or
  // the end of the call. Taken after the conversions, whose Python code may call the
  // object again, and before a cursor's pointer is read, which a call in flight may
  // end; whatever must happen before another call on the object (a copy of what the
  // library handed out, into memory of the call's own) happens before check. Always
  // true.
  bool hold(ObjectLock& lock);
  // Lets the object go, if held. The refusals above and fail do so before they make
  // their error or traceback entry: making a Python object may run the collector,
  // whose callbacks may call the object. A method that raises on its own lets go first.
  void let_go();

  // Step 5: lets the object go (check's Python code may call it again), then hands
  // rc to vorx_error.check, looked up anew in the module's globals, then in the
  // built-ins.
  bool check(int rc);

  Binding& binding() const { return binding_; }

  // Step 8: the one error path. Lets the object go, adds the method's traceback entry
  // unless the failure was a type test, and answers null.
  PyObject* fail(const char* file = __builtin_FILE(), int line = __builtin_LINE());

 private:
  bool handle(int i, const HandleType& type, PyObject** out);
  bool refuse_type(int i, const char* expected, PyObject* given);

  Binding& binding_;
  Method& method_;
  Arguments argv_;
  ObjectLock* held_ = nullptr;
  bool traceback_ = true;
};

}  // namespace vx
