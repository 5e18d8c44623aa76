#include "thumbnailer/windows-alien/platform-mutex.h"

#include <pthread.h>

#include <new>

#include "thumbnailer/assertion.h"

struct PlatformMutex {
  pthread_mutex_t handle;
};

int PlatformMutex_create(PlatformMutex** mutex) {
  THUMB_ASSERT(mutex != NULL);
  *mutex = nullptr;
  PlatformMutex* made = new (std::nothrow) PlatformMutex;
  if (!made) return -1;
  pthread_mutexattr_t attributes;
  bool ready = pthread_mutexattr_init(&attributes) == 0;
  // A recursive glibc mutex also refuses an unlock by a thread that doesn't own it.
  ready = ready && pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
          pthread_mutex_init(&made->handle, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  if (!ready) {
    delete made;
    return -1;
  }
  *mutex = made;
  return 0;
}

int PlatformMutex_destroy(PlatformMutex* mutex) {
  if (!mutex) return 0;
  if (pthread_mutex_destroy(&mutex->handle) != 0) return -1;
  delete mutex;
  return 0;
}

int PlatformMutex_lock(PlatformMutex* mutex) {
  THUMB_ASSERT(mutex != NULL);
  return pthread_mutex_lock(&mutex->handle) == 0 ? 0 : -1;
}

int PlatformMutex_unlock(PlatformMutex* mutex) {
  THUMB_ASSERT(mutex != NULL);
  return pthread_mutex_unlock(&mutex->handle) == 0 ? 0 : -1;
}
