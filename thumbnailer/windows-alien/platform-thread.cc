/*
 * Wraps pthreads behind a PlatformThread handle and thread-local slots. Starting a thread hands a
 * heap StartBlock with the function and argument to threadStart, which takes them and frees the
 * block before calling. A handle records whether it was started here: join waits only for such a
 * thread, close detaches it, and a reference from PlatformThread_self is only freed. A handle is
 * freed only when join or close succeeds.
 */
#include "thumbnailer/windows-alien/platform-thread.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "thumbnailer/assertion.h"

static_assert(std::is_same<PlatformThreadKey, pthread_key_t>::value,
              "a slot is a pthread key");

struct PlatformThread {
  pthread_t handle;
  bool started;  // false for a reference to a thread that was not started here
};

namespace {

struct StartBlock {
  PlatformThreadFunction function;
  void* argument;
};

// The fields are copied out before the block is freed, so the block lives only until the new
// thread runs; the function's result is dropped and the thread returns null.
void* threadStart(void* raw) {
  StartBlock* block = static_cast<StartBlock*>(raw);
  PlatformThreadFunction function = block->function;
  void* argument = block->argument;
  delete block;
  function(argument);
  return nullptr;
}

// The stack size pthreads accept for a request: at least its minimum, whole pages.
size_t stackSizeFor(size_t requested) {
  // With 4096-byte pages and a minimum of 16384, a request of 5000 becomes 16384 and one of 20000
  // rounds up to 20480.
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
  size_t size = requested < minimum ? minimum : requested;
  return (size + page - 1) / page * page;
}

}  // namespace

int PlatformThread_create(PlatformThread** thread, PlatformThreadFunction function, void* argument) {
  return PlatformThread_createWithStackSize(thread, function, argument, 0);
}

int PlatformThread_createWithStackSize(PlatformThread** thread, PlatformThreadFunction function,
                                       void* argument, size_t stackSize) {
  THUMB_ASSERT(thread != NULL);
  *thread = nullptr;
  // Both allocations come before any check; on a failure both are deleted, which is harmless for
  // either one that is null.
  PlatformThread* made = new (std::nothrow) PlatformThread{pthread_t(), true};
  StartBlock* block = new (std::nothrow) StartBlock{function, argument};
  pthread_attr_t attributes;
  bool haveAttributes = pthread_attr_init(&attributes) == 0;
  // A stackSize of 0 skips pthread_attr_setstacksize, leaving the pthreads default.
  bool ready = made && block && haveAttributes &&
               (stackSize == 0 || pthread_attr_setstacksize(&attributes, stackSizeFor(stackSize)) == 0);
  bool started = ready && pthread_create(&made->handle, &attributes, threadStart, block) == 0;
  // The attributes are destroyed whether or not the thread started.
  if (haveAttributes) pthread_attr_destroy(&attributes);
  // The block never reached threadStart, so it is freed here, and *thread stays null.
  if (!started) {
    delete block;
    delete made;
    return -1;
  }
  *thread = made;
  return 0;
}

int PlatformThread_join(PlatformThread* thread) {
  THUMB_ASSERT(thread != NULL);
  // A reference from PlatformThread_self is refused with -1 and not freed; it must go through
  // close instead. A failed pthread_join also leaves the handle allocated.
  if (!thread->started || pthread_join(thread->handle, nullptr) != 0) return -1;
  delete thread;
  return 0;
}

int PlatformThread_self(PlatformThread** thread) {
  THUMB_ASSERT(thread != NULL);
  *thread = new (std::nothrow) PlatformThread{pthread_self(), false};
  return *thread ? 0 : -1;
}

int PlatformThread_close(PlatformThread* thread) {
  if (!thread) return 0;
  // Detaching lets a started thread run on; only the handle is freed.
  if (thread->started && pthread_detach(thread->handle) != 0) return -1;
  delete thread;
  return 0;
}

bool PlatformThread_isCurrent(const PlatformThread* thread) {
  THUMB_ASSERT(thread != NULL);
  return pthread_equal(thread->handle, pthread_self()) != 0;
}

void PlatformThread_exit() { pthread_exit(nullptr); }

int PlatformThread_setName(PlatformThread* thread, const char* name) {
  THUMB_ASSERT(thread != NULL);
  if (!name) return -1;
  // Linux keeps 15 bytes of a thread's name and refuses a longer one.
  std::string kept(name, strnlen(name, 15));
  return pthread_setname_np(thread->handle, kept.c_str()) == 0 ? 0 : -1;
}

int PlatformThread_onForkChild(void (*handler)()) {
  return pthread_atfork(nullptr, nullptr, handler) == 0 ? 0 : -1;
}

int PlatformThread_keyCreate(PlatformThreadKey* key) {
  THUMB_ASSERT(key != NULL);
  // No destructor is given, so a value still in a slot when its thread ends is left as it is.
  return pthread_key_create(key, nullptr) == 0 ? 0 : -1;
}

int PlatformThread_keyDestroy(PlatformThreadKey key) {
  return pthread_key_delete(key) == 0 ? 0 : -1;
}

void* PlatformThread_getValue(PlatformThreadKey key) { return pthread_getspecific(key); }

int PlatformThread_setValue(PlatformThreadKey key, void* value) {
  return pthread_setspecific(key, value) == 0 ? 0 : -1;
}
