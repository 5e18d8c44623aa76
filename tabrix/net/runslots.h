// RunSlots: how many requests may run at once (the server's -m), whichever thread runs
// them: a pool thread takes a slot and waits for one when all are taken; an I/O worker only
// tries, and hands the request to the pool when none is free.
//
// Owned by BDBIOMaster. Thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

class RunSlots {
 public:
  explicit RunSlots(int count = 0) : free_(count) {}
  RunSlots(const RunSlots&) = delete;
  RunSlots& operator=(const RunSlots&) = delete;

  // Sets the number of slots; only while none is taken.
  void reset(int count) { free_.store(count); }
  bool tryTake();
  void take();
  void give();
  // How many threads wait in take().
  int waiting() const { return waiters_.load(); }

 private:
  std::atomic<int> free_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::atomic<int> waiters_{0};  // changed under mutex_
};
