#include "thumbnailer/windows-alien/platform-mutex.h"

#include <atomic>
#include <mutex>
#include <new>
#include <thread>

#include "thumbnailer/assertion.h"

// Recursion over a plain mutex: the owner is recorded, so a thread that doesn't own the
// mutex is refused before it can touch the lock.
struct PlatformMutex {
  std::mutex lock;
  std::atomic<std::thread::id> owner{};  // written only by the thread holding lock
  unsigned depth = 0;                    // REQUIRES: lock held
};

int PlatformMutex_create(PlatformMutex** mutex) {
  THUMB_ASSERT(mutex != NULL);
  *mutex = new (std::nothrow) PlatformMutex;
  return *mutex ? 0 : -1;
}

int PlatformMutex_destroy(PlatformMutex* mutex) {
  if (!mutex) return 0;
  if (mutex->owner.load() != std::thread::id()) return -1;
  delete mutex;
  return 0;
}

int PlatformMutex_lock(PlatformMutex* mutex) {
  THUMB_ASSERT(mutex != NULL);
  std::thread::id self = std::this_thread::get_id();
  if (mutex->owner.load() != self) {
    mutex->lock.lock();
    mutex->owner.store(self);
  }
  ++mutex->depth;
  return 0;
}

int PlatformMutex_unlock(PlatformMutex* mutex) {
  THUMB_ASSERT(mutex != NULL);
  if (mutex->owner.load() != std::this_thread::get_id()) return -1;
  if (--mutex->depth == 0) {
    mutex->owner.store(std::thread::id());
    mutex->lock.unlock();
  }
  return 0;
}
