// ObjectLock: lets one call at a time into the library work on one binding object.
// Every method that hands the object's library state to the library holds it from
// just before that call until it is done with what the library hands back (a read's
// data copied); close, reopening and the destructor's close hold it too, so a close
// waits for the call in flight and the calls after it find the object closed.
//
// It is four bytes inside the object (pyInode's fixed layout has no more room),
// zero when free, as the host's zero-filling allocation leaves it. Its state is
// guarded by the interpreter lock, which every caller holds: taking a free lock and
// leaving it with no one waiting touch nothing else. A thread waits for it only
// without the interpreter lock, since the thread holding it may need the interpreter
// lock to finish; waiters sleep on a condition variable shared by the locks whose
// addresses fall in the same one of a few slots.
#pragma once

#include "pyrt/python_first.h"

#include <cstdint>

namespace vx {

class ObjectLock {
 public:
  // Takes the lock, letting the interpreter lock go only while another thread holds
  // this one.
  void acquire() {
    if (held_ == 0) {
      held_ = 1;
      return;
    }
    wait();
  }

  void release() {
    held_ = 0;
    if (waiting_ != 0) wake_waiters();
  }

 private:
  void wait();
  void wake_waiters();

  uint16_t held_;     // 1 while a thread holds the lock
  uint16_t waiting_;  // the threads waiting for it
};

static_assert(sizeof(ObjectLock) == 4, "fits the padding of pyInode's fixed layout");

// Holds an object's lock for a scope: a close, whose library call ends its use of it.
// With the interpreter lock held.
class ObjectHold {
 public:
  explicit ObjectHold(ObjectLock& lock) : lock_(lock) { lock_.acquire(); }
  ~ObjectHold() { lock_.release(); }
  ObjectHold(const ObjectHold&) = delete;
  ObjectHold& operator=(const ObjectHold&) = delete;

 private:
  ObjectLock& lock_;
};

}  // namespace vx
