// QThreadPool hands a task to its thread, waitForDone learns that the tasks have ended, and
// QThread::wait that a thread has ended, all inside Qt, whose locking ThreadSanitizer does
// not see: these tell it. Elsewhere they do nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define HANDED_OVER(what) __tsan_release(what)
#define TAKEN_OVER(what) __tsan_acquire(what)
#else
#define HANDED_OVER(what) ((void)(what))
#define TAKEN_OVER(what) ((void)(what))
#endif
