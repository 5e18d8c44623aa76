// WalkCursor: the library cursor that a walk call makes, from the call to the
// vorx_cursor object that takes it over (step 7 of the call protocol):
//
//   vx::Call call(binding, method);
//   vx::WalkCursor<VORX_INODE_REC> walk(call, &self->inode_rec, self->lock, vorx_bmap_done);
//   ...
//   rc = vorx_bmap_walk(&self->inode_rec, txn, lastver, walk.out(), &out1, ...);
//   ...
//   if (!call.check(rc) || (result = vx::tuple_result({walk.object(), ...})) == nullptr)
//     goto error;
//
// A walk that fails after the library made its cursor (check raised, or the result
// could not be built) ends that cursor with the family's end call as the method
// returns (holding the object's lock again), so a failed walk leaves no library
// cursor behind. Once the vorx_cursor object holds the cursor, releasing that object
// releases it. A local of one walk method, made after its Call and used with the
// interpreter lock held.
#pragma once

#include "pyrt/python_first.h"

#include "vorx/common/call.h"
#include "vorx/common/object_lock.h"
#include "vorx/common/results.h"
#include "vorx64.h"

namespace vx {

template <class Rec>
class WalkCursor {
 public:
  using End = int (*)(Rec*, VORX_CURSOR*);

  WalkCursor(Call& call, Rec* rec, ObjectLock& lock, End end)
      : call_(call), rec_(rec), lock_(lock), end_(end) {}
  WalkCursor(const WalkCursor&) = delete;
  WalkCursor& operator=(const WalkCursor&) = delete;

  ~WalkCursor() {
    if (cursorp_ == nullptr) return;
    VORX_CURSOR* cursorp = cursorp_;
    call_.hold(lock_);  // let go with the call, which outlives this
    Py_BEGIN_ALLOW_THREADS
    end_(rec_, cursorp);  // the walk failed; what the end call answers changes nothing
    Py_END_ALLOW_THREADS
  }

  // Where the walk call writes its new cursor; null until it does.
  VORX_CURSOR** out() { return &cursorp_; }

  // A new vorx_cursor holding the cursor, which it takes over; null with the
  // exception set.
  PyObject* object() {
    PyObject* cursor = cursor_result(call_.binding(), cursorp_);
    if (cursor != nullptr) cursorp_ = nullptr;
    return cursor;
  }

 private:
  Call& call_;
  Rec* rec_;
  ObjectLock& lock_;
  End end_;
  VORX_CURSOR* cursorp_ = nullptr;
};

}  // namespace vx
