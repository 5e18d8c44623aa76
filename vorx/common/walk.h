// WalkCursor: the library cursor that a walk call makes, from the call to the
// vorx_cursor object that takes it over (step 7 of the call protocol):
//
//   vx::Call call(binding, method);
//   vx::WalkCursor<VORX_INODE_REC, vorx_bmap_done> walk(call, &self->inode_rec, self->lock);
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
//
// Between the library call and either of those, check lets the object go, and
// another thread (or check's own Python code) may close or reopen it; no end call
// reaches the cursor after that. So the cursor is a pending walk of the object's
// library state meanwhile, and the close or reopening ends it first
// (end_pending_walks); the walk then has no cursor to end or to hand over (its
// vorx_cursor object holds none).
#pragma once

#include "pyrt/python_first.h"

#include "vorx/common/call.h"
#include "vorx/common/handle_layout.h"
#include "vorx/common/object_lock.h"
#include "vorx/common/results.h"
#include "vorx64.h"

namespace vx {

// What a close or reopening needs of a walk in progress: the library state it walks,
// its cursor while the walk call holds it, and the family's end call. Linked into the
// module's pending walks for the life of the walk call; the list and every link are
// guarded by the interpreter lock, and a walk's cursor, which its library call
// writes, by the object's lock as well.
class PendingWalk {
 protected:
  using EndCall = int (*)(void* rec, VORX_CURSOR* cursor);

  PendingWalk(void* rec, EndCall end);
  ~PendingWalk();
  PendingWalk(const PendingWalk&) = delete;
  PendingWalk& operator=(const PendingWalk&) = delete;

  void* const rec_;
  VORX_CURSOR* cursorp_ = nullptr;

 private:
  friend void end_pending_walks(const void* rec);

  const EndCall end_;
  PendingWalk* previous_ = nullptr;
  PendingWalk* next_ = nullptr;
};

// Ends the cursors that walks on rec have made and still hold, each with its family's
// end call (whose code is dropped: the state they walk is going), without the
// interpreter lock. Called by a close or reopening of rec's object before the library
// lets the state go. REQUIRES: the object's lock and the interpreter lock held.
void end_pending_walks(const void* rec);

template <class Rec, int (*End)(Rec*, VORX_CURSOR*)>
class WalkCursor : public PendingWalk {
 public:
  WalkCursor(Call& call, Rec* rec, ObjectLock& lock)
      : PendingWalk(rec, end_of), call_(call), lock_(lock) {}

  ~WalkCursor() {
    if (cursorp_ == nullptr) return;
    call_.hold(lock_);  // let go with the call, which outlives this
    VORX_CURSOR* cursorp = cursorp_;  // a close while this waited ended it
    if (cursorp == nullptr) return;
    cursorp_ = nullptr;
    Py_BEGIN_ALLOW_THREADS
    End(static_cast<Rec*>(rec_), cursorp);  // the walk failed; its answer changes nothing
    Py_END_ALLOW_THREADS
  }

  // Where the walk call writes its new cursor; null until it does.
  VORX_CURSOR** out() { return &cursorp_; }

  // A new vorx_cursor holding the cursor, which it takes over (none when a close has
  // ended it); null with the exception set.
  PyObject* object() {
    PyObject* cursor = cursor_result(call_.binding(), nullptr);  // may run Python code
    if (cursor != nullptr) {
      set_cursor_pointer(cursor, cursorp_);
      cursorp_ = nullptr;
    }
    return cursor;
  }

 private:
  static int end_of(void* rec, VORX_CURSOR* cursor) { return End(static_cast<Rec*>(rec), cursor); }

  Call& call_;
  ObjectLock& lock_;
};

}  // namespace vx
