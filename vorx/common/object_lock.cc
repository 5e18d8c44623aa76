#include "vorx/common/object_lock.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vx {
namespace {

// Where the waiters for the locks of one slot sleep. A lock whose state says it has
// waiters wakes its slot's sleepers when released; each looks at its own lock again.
struct WaitSlot {
  std::mutex mutex;
  std::condition_variable released;
};

WaitSlot& wait_slot(const void* lock) {
  static WaitSlot slots[16];
  return slots[(reinterpret_cast<uintptr_t>(lock) >> 4) % 16];
}

}  // namespace

void ObjectLock::acquire() {
  if (try_acquire()) return;
  Py_BEGIN_ALLOW_THREADS
  wait();
  Py_END_ALLOW_THREADS
}

void ObjectLock::wait() {
  WaitSlot& slot = wait_slot(this);
  std::unique_lock<std::mutex> sleeping(slot.mutex);
  // Marked as waited for before sleeping, under the slot's mutex: a release after the
  // mark wakes the slot, and it can't do so between the mark and the sleep.
  while (state_.exchange(kHeldWithWaiters, std::memory_order_acquire) != kFree)
    slot.released.wait(sleeping);
}

void ObjectLock::release() {
  if (state_.exchange(kFree, std::memory_order_release) != kHeldWithWaiters) return;
  WaitSlot& slot = wait_slot(this);
  std::lock_guard<std::mutex> waking(slot.mutex);
  slot.released.notify_all();
}

}  // namespace vx
