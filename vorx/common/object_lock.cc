#include "vorx/common/object_lock.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vx {
namespace {

// Where the waiters for the locks of one slot sleep. A lock released with waiters
// wakes its slot's sleepers; each looks at its own lock again.
struct WaitSlot {
  std::mutex mutex;
  std::condition_variable released;
};

WaitSlot& wait_slot(const void* lock) {
  static WaitSlot slots[16];
  return slots[(reinterpret_cast<uintptr_t>(lock) >> 4) % 16];
}

}  // namespace

void ObjectLock::wait() {
  WaitSlot& slot = wait_slot(this);
  waiting_++;
  while (held_ != 0) {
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
  held_ = 1;
}

void ObjectLock::wake_waiters() {
  WaitSlot& slot = wait_slot(this);
  std::lock_guard<std::mutex> waking(slot.mutex);
  slot.released.notify_all();
}

}  // namespace vx
