// ObjectLock: lets one call at a time into the library work on one binding object.
// Every method that hands the object's library state to the library holds it from
// just before that call until it is done with what the library hands back (a read's
// data copied); close, reopening and the destructor's close hold it too, so a close
// waits for the call in flight and the calls after it find the object closed.
//
// It is four bytes inside the object (pyInode's fixed layout has no more room),
// zero when unlocked, as the host's zero-filling allocation leaves it. A thread waits
// for it only without the interpreter lock: the thread holding it may need the
// interpreter lock to finish. Uncontended, taking and leaving it is one atomic
// operation each; waiters sleep on a condition variable shared by the locks whose
// addresses fall in the same one of a few slots.
#pragma once

#include "pyrt/python_first.h"

#include <atomic>
#include <cstdint>

namespace vx {

class ObjectLock {
 public:
  // Takes the lock; the caller holds the interpreter lock, which is let go only
  // while another thread holds this one.
  void acquire();
  void release();

 private:
  enum : uint32_t { kFree = 0, kHeld = 1, kHeldWithWaiters = 2 };

  bool try_acquire() {
    uint32_t free = kFree;
    return state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }
  void wait();

  std::atomic<uint32_t> state_;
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
