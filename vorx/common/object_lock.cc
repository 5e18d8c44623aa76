#include "vorx/common/object_lock.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

namespace vx {
namespace {

// Where the waiters for the locks of one slot sleep. A lock released with waiters
// wakes its slot's sleepers; each looks at its own lock again.
struct WaitSlot {
  std::mutex mutex;
  std::condition_variable released;
};

constexpr int kSlots = 16;

// Storage without a destructor: exit leaves the slots as they are, whoever sleeps on
// them.
alignas(WaitSlot) unsigned char slot_storage[kSlots * sizeof(WaitSlot)];

WaitSlot* slots() { return std::launder(reinterpret_cast<WaitSlot*>(slot_storage)); }

// Makes the slots anew over whatever they held. In a forked child, the threads that
// slept on them, or held a slot's mutex between waking and leaving, are not there.
void make_slots() {
  for (int i = 0; i < kSlots; i++) new (slot_storage + i * sizeof(WaitSlot)) WaitSlot;
}

WaitSlot& wait_slot(const void* lock) {
  return slots()[(reinterpret_cast<uintptr_t>(lock) >> 4) % kSlots];
}

}  // namespace

uint16_t ObjectLock::generation_ = 1;

void ObjectLock::setup() {
  static bool done = false;  // guarded by the interpreter lock, as module initialisation is
  if (done) return;
  done = true;
  make_slots();
  pthread_atfork(nullptr, nullptr, start_generation);
}

// In the child, which runs alone until this returns.
void ObjectLock::start_generation() {
  generation_ = generation_ == kLastGeneration ? 1 : generation_ + 1;
  make_slots();
}

void ObjectLock::take() {
  if ((state_ & ~kHeld) != generation_) {
    // Taken or waited for before a fork, by threads this process doesn't have.
    state_ = generation_ | kHeld;
    waiting_ = 0;
    return;
  }
  if ((state_ & kHeld) == 0) {  // let go, its waiters not back yet
    state_ |= kHeld;
    return;
  }
  wait();
}

void ObjectLock::wait() {
  WaitSlot& slot = wait_slot(this);
  waiting_++;
  while ((state_ & kHeld) != 0) {
    // The slot's mutex is taken before the interpreter lock goes, so the release, which
    // needs the interpreter lock, wakes the slot only once this thread sleeps; and it is
    // let go before the interpreter lock is taken back, as a release takes it holding
    // the interpreter lock.
    std::unique_lock<std::mutex> sleeping(slot.mutex);
    PyThreadState* thread = PyEval_SaveThread();
    slot.released.wait(sleeping);
    sleeping.unlock();
    PyEval_RestoreThread(thread);
  }
  waiting_--;
  state_ |= kHeld;
}

void ObjectLock::wake_waiters() {
  WaitSlot& slot = wait_slot(this);
  std::lock_guard<std::mutex> waking(slot.mutex);
  slot.released.notify_all();
}

}  // namespace vx
