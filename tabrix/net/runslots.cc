#include "tabrix/net/runslots.h"

bool RunSlots::tryTake() {
  int free = free_.load();
  while (free > 0) {
    if (free_.compare_exchange_weak(free, free - 1)) return true;
  }
  return false;
}

void RunSlots::take() {
  if (tryTake()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiters_;
  freed_.wait(lock, [this] { return tryTake(); });
  --waiters_;
}

void RunSlots::give() {
  free_.fetch_add(1);
  // A waiter counts itself (under the mutex) before its last look at the slots. Seen here,
  // it either finds this slot on that look or already waits for the notification, which
  // the mutex orders after its look; not seen, it counted itself after the slot was given
  // back, and its look finds it.
  if (waiters_.load() == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  freed_.notify_one();
}
