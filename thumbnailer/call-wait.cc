/*
 * Implements the wait record a blocked caller shares with its request's completion, and
 * StuckWorker's test for when that caller gives up. The record starts with two references and is
 * freed by whichever side releases last.
 */
#include "thumbnailer/call-wait.h"

#include <new>

#include "thumbnailer/document.h"
#include "thumbnailer/windows-alien/platform-semaphore.h"
#include "thumbnailer/windows-alien/platform-time.h"

CallWait* CallWait::create() {
  CallWait* wait = new (std::nothrow) CallWait;
  if (!wait) return nullptr;
  wait->done_ = PlatformSemaphore_create();
  if (!wait->done_) {
    // The semaphore is missing here; the destructor then destroys a null semaphore.
    delete wait;
    return nullptr;
  }
  return wait;
}

CallWait::~CallWait() { PlatformSemaphore_destroy(done_); }

void CallWait::complete(int32_t result, uint32_t width, uint32_t height) {
  result_ = result;
  width_ = width;
  height_ = height;
  PlatformSemaphore_signal(done_);
  release();
}

void CallWait::abandon() {
  release();
  // No completion will come, so the caller drops the completion's reference too, and the second
  // release frees the record.
  release();
}

void CallWait::release() {
  // fetch_sub answers the count before the decrement, so 1 means this was the last reference.
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

int CallWait::waitFor(uint32_t milliseconds) { return PlatformSemaphore_timedWait(done_, milliseconds); }

uint64_t CallWait::now() const { return PlatformTime_tickCount64(); }

int32_t StuckWorker::check(uint64_t now, bool overdue, bool closed) {
  // With bound 10000 and the 1000 ms grace, the caller gives up at tick 10001 or later.
  if (bound_ && now > bound_ + kDocumentGraceMs) return Thumb_TimedOut;
  if (overdue) return Thumb_TimedOut;
  if (!closed) return Thumb_Ok;
  // The first time the document is seen closed starts the grace clock; later checks count from it.
  if (!closedSince_) closedSince_ = now;
  return now - closedSince_ > kDocumentGraceMs ? Thumb_Closed : Thumb_Ok;
}
