// QThreadPool hands a task to its thread, waitForDone learns that the tasks have ended, and
// QThread::wait that a thread has ended, all inside Qt, whose locking ThreadSanitizer does
// not see: HANDED_OVER and TAKEN_OVER tell it.
//
// Between its tasks a pool thread runs Qt's own bookkeeping (its lists of idle threads),
// under a mutex locked inside Qt that ThreadSanitizer cannot see either, so it would
// report those lists as races: BETWEEN_POOL_TASKS and IN_POOL_TASK have it ignore what a
// pool thread touches from the end of one task to the start of the next.
//
// QThreadPool::start keeps the set of threads it made under that same mutex, and frees
// the set's old table as the set grows, inside Qt code whose frames have no name to
// suppress: POOL_STARTS_IN_ORDER, held around a start, shows ThreadSanitizer the order
// Qt's mutex gives the starts.
//
// Outside ThreadSanitizer builds they do nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>

#include <mutex>
#define HANDED_OVER(what) __tsan_release(what)
#define TAKEN_OVER(what) __tsan_acquire(what)

extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();

namespace qt_handoffs {
// Whether this thread ignores its accesses; a pool thread that ends between two tasks
// stops ignoring on its way out, as ThreadSanitizer requires.
struct Ignoring {
  bool on = false;
  void begin() {
    if (!on) __tsan_ignore_thread_begin();
    on = true;
  }
  void end() {
    if (on) __tsan_ignore_thread_end();
    on = false;
  }
  ~Ignoring() { end(); }
};
inline thread_local Ignoring ignoring;
inline std::mutex poolStarts;
}  // namespace qt_handoffs

#define BETWEEN_POOL_TASKS() qt_handoffs::ignoring.begin()
#define IN_POOL_TASK() qt_handoffs::ignoring.end()
#define POOL_STARTS_IN_ORDER() std::lock_guard<std::mutex> poolStartsInOrder(qt_handoffs::poolStarts)
#else
#define HANDED_OVER(what) ((void)(what))
#define TAKEN_OVER(what) ((void)(what))
#define BETWEEN_POOL_TASKS() ((void)0)
#define IN_POOL_TASK() ((void)0)
#define POOL_STARTS_IN_ORDER() ((void)0)
#endif
