// ObjectLock: lets one call at a time into the library work on one binding object.
// Every method that hands the object's library state to the library holds it from
// just before that call until it is done with what the library hands back (a read's
// data copied); close, reopening and the destructor's close hold it too, so a close
// waits for the call in flight and the calls after it find the object closed. No
// Python code runs while it is held: the holder lets it go before it makes an error,
// a traceback entry or any Python object, whose making may run the collector and its
// callbacks, which may call the same object.
//
// It is four bytes inside the object (pyInode's fixed layout has no more room),
// zero when free, as the host's zero-filling allocation leaves it. Its state is
// guarded by the interpreter lock, which every caller holds: taking a free lock and
// leaving it with no one waiting touch nothing else. A thread waits for it only
// without the interpreter lock, since the thread holding it may need the interpreter
// lock to finish; waiters sleep on a condition variable shared by the locks whose
// addresses fall in the same one of a few slots. Those slots are never destroyed:
// at exit, threads the interpreter has stopped may still sleep on them.
//
// A forked child has only the thread that forked, so a lock held or waited for at
// the fork has no holder or waiters there. Each process counts a generation of its
// own (the child's handler starts a new one and makes the slots anew), a lock
// records the generation it was taken in, and one taken in an earlier generation is
// free: an object whose call was in flight at the fork is usable in the child as far
// as the library's state allows.
#pragma once

#include "pyrt/python_first.h"

#include <cstdint>

namespace vx {

class ObjectLock {
 public:
  // Makes the waiting slots and registers the forked child's reset. Called by each
  // binding module's initialisation, before any of its objects exists; it acts once.
  static void setup();

  // Takes the lock, letting the interpreter lock go only while another thread holds
  // this one.
  void acquire() {
    if (state_ == 0) {
      state_ = generation_ | kHeld;
      return;
    }
    take();
  }

  void release() {
    if (waiting_ == 0) {
      state_ = 0;
      return;
    }
    state_ &= ~kHeld;
    wake_waiters();
  }

 private:
  static constexpr uint16_t kHeld = 0x8000;
  static constexpr uint16_t kLastGeneration = 0x7fff;

  // The lock is held, waited for, or of an earlier generation.
  void take();
  void wait();
  void wake_waiters();
  static void start_generation();

  // This process's generation, 1 to kLastGeneration: the first process's is 1, and
  // each forked child takes the next (after the last, 1 again, so only a lock
  // inherited down that many nested forks could be taken for its own).
  static uint16_t generation_;

  // The generation the lock was last taken in, with kHeld while it is held; 0 while
  // it is free and nobody waits.
  uint16_t state_;
  uint16_t waiting_;  // the threads of that generation waiting for it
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
