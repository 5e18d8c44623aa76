// MutexGuard: holds a PlatformMutex for the length of a scope, as the server holds its
// document table and a document its request queue.
#pragma once

#include "thumbnailer/windows-alien/platform-mutex.h"

class MutexGuard {
 public:
  explicit MutexGuard(PlatformMutex* mutex) : mutex_(mutex) { PlatformMutex_lock(mutex_); }
  ~MutexGuard() { PlatformMutex_unlock(mutex_); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  PlatformMutex* mutex_;
};
