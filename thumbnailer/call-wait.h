// CallWait: what a caller blocked on one request and the request's completion share.
//
// The caller waits with a time limit: it gives up when the worker can no longer answer
// in time (stuck inside a kit call past the deadline of what it holds, or closed without
// ending), so a completion may come after the caller has gone. Each side therefore holds
// a reference and the last to let go frees the record: the completion finds it whatever
// the caller did, and a caller never waits on a worker that doesn't come back.
//
// Thread-safe: complete() runs on the document's worker or kit thread, the rest on the
// caller's; the result is read only after the wait saw the completion.
#pragma once

#include <atomic>
#include <cstdint>

#include "thumbnailer/thumb-result.h"

struct PlatformSemaphore;

class CallWait {
 public:
  // A record with both references; null when a resource is missing.
  static CallWait* create();

  // The completion's side: stores the answer, wakes the caller and lets go of the
  // completion's reference. Called at most once.
  void complete(int32_t result, uint32_t width = 0, uint32_t height = 0);

  // The caller's side: waits for complete() and answers its result (width and height,
  // when given, get the completion's), or gives up when giveUp(now), asked every few tens
  // of milliseconds with the tick count, answers other than Thumb_Ok, and answers that.
  // Either way the caller's reference goes.
  template <typename GiveUp>
  int32_t wait(GiveUp giveUp, uint32_t* width = nullptr, uint32_t* height = nullptr);

  // When nothing was queued the completion never comes: the caller lets go of both.
  void abandon();

  // How often a waiting caller asks whether to give up.
  static constexpr uint32_t kCheckMs = 50;

 private:
  CallWait() = default;
  ~CallWait();
  // 0 when completed within the time, 1 when not yet.
  int waitFor(uint32_t milliseconds);
  uint64_t now() const;
  void release();

  PlatformSemaphore* done_ = nullptr;
  std::atomic<int> references_{2};  // the caller's and the completion's
  int32_t result_ = Thumb_Failed;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

// When a caller waiting on a document's worker gives up: past the deadline the request
// must meet (bound; 0: none) plus the grace, when the worker is stuck past the deadline of
// what it holds (overdue), or a grace after the document was found closed without the
// worker answering. GiveUp for CallWait::wait.
class StuckWorker {
 public:
  explicit StuckWorker(uint64_t bound) : bound_(bound) {}
  // overdue and closed: what the caller found of the worker at now.
  int32_t check(uint64_t now, bool overdue, bool closed);

 private:
  const uint64_t bound_;
  uint64_t closedSince_ = 0;
};

template <typename GiveUp>
int32_t CallWait::wait(GiveUp giveUp, uint32_t* width, uint32_t* height) {
  int32_t answer;
  for (;;) {
    if (waitFor(kCheckMs) == 0) {
      answer = result_;
      if (width) *width = width_;
      if (height) *height = height_;
      break;
    }
    answer = giveUp(now());
    if (answer != Thumb_Ok) break;
  }
  release();
  return answer;
}
