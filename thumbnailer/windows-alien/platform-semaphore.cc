#include "thumbnailer/windows-alien/platform-semaphore.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "thumbnailer/assertion.h"

struct PlatformSemaphore {
  std::mutex mutex;
  std::condition_variable raised;
  bool count = false;  // REQUIRES: mutex held
};

PlatformSemaphore* PlatformSemaphore_create() { return new (std::nothrow) PlatformSemaphore; }

void PlatformSemaphore_destroy(PlatformSemaphore* semaphore) { delete semaphore; }

int PlatformSemaphore_wait(PlatformSemaphore* semaphore) {
  THUMB_ASSERT(semaphore != NULL);
  std::unique_lock<std::mutex> lock(semaphore->mutex);
  semaphore->raised.wait(lock, [semaphore] { return semaphore->count; });
  semaphore->count = false;
  return 0;
}

int PlatformSemaphore_timedWait(PlatformSemaphore* semaphore, uint32_t milliseconds) {
  THUMB_ASSERT(semaphore != NULL);
  std::unique_lock<std::mutex> lock(semaphore->mutex);
  if (!semaphore->raised.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                  [semaphore] { return semaphore->count; })) {
    return 1;
  }
  semaphore->count = false;
  return 0;
}

int PlatformSemaphore_signal(PlatformSemaphore* semaphore) {
  THUMB_ASSERT(semaphore != NULL);
  std::lock_guard<std::mutex> lock(semaphore->mutex);
  if (semaphore->count) return -1;
  semaphore->count = true;
  // Notified under the lock: the woken thread may destroy the semaphore as soon as it
  // has the lock, so nothing of it may be touched after the unlock.
  semaphore->raised.notify_one();
  return 0;
}
