/*
 * Coordinates the workers and the main thread through one atomic phase. Workers call beginOp
 * before each operation and report the counted ones when they finish. The main thread switches to
 * measuring, sleeps and then stops the run. The mutex and condition variable serve only the main
 * thread's wait.
 */
#include "bench/tabrix/run_control.h"

#include <time.h>

#include <chrono>

namespace bench {

RunControl::RunControl(uint64_t opsLimit, int workers) : opsLimit_(opsLimit), liveWorkers_(workers) {}

uint64_t RunControl::nowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

bool RunControl::beginOp(bool* measured, uint64_t* sequence) {
  const Phase current = phase();
  if (current == kStop) return false;
  *measured = current == kMeasure;
  if (!*measured) return true;
  *sequence = started_.fetch_add(1, std::memory_order_relaxed);
  // With a limit, every sequence from the limit upward is refused, so exactly opsLimit operations
  // start while measuring.
  return opsLimit_ == 0 || *sequence < opsLimit_;
}

void RunControl::endMeasuredOp(uint64_t nowNs) {
  const uint64_t done = finished_.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (opsLimit_ == 0) return;
  uint64_t end = endNs_.load(std::memory_order_relaxed);
  // Raises endNs_ to the latest finish time seen; a failed exchange reloads end and retries only
  // while nowNs is still later.
  while (nowNs > end && !endNs_.compare_exchange_weak(end, nowNs)) {
  }
  if (done == opsLimit_) stop();
}

void RunControl::workerExited() {
  std::lock_guard<std::mutex> lock(mutex_);
  --liveWorkers_;
  changed_.notify_all();
}

void RunControl::startMeasuring() {
  startNs_.store(nowNs());
  phase_.store(kMeasure, std::memory_order_release);
}

void RunControl::stop() {
  uint64_t expected = 0;
  // With a limit, endNs_ already tracks the last finish and is left alone; without one, only the
  // first stop sets the end.
  if (opsLimit_ == 0) endNs_.compare_exchange_strong(expected, nowNs());
  {
    // Setting the phase under the mutex keeps sleepFor from checking its predicate and then
    // missing this notify.
    std::lock_guard<std::mutex> lock(mutex_);
    phase_.store(kStop, std::memory_order_release);
  }
  changed_.notify_all();
}

bool RunControl::sleepFor(double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9));
  return !changed_.wait_until(lock, deadline, [this] { return liveWorkers_ == 0 || phase() == kStop; });
}

double RunControl::measuredSeconds() const {
  const uint64_t start = startNs_.load();
  uint64_t end = endNs_.load();
  if (start == 0) return 0.0;
  // When no counted operation has finished, end lies behind start and the interval is 0.
  if (end < start) end = start;
  return static_cast<double>(end - start) / 1e9;
}

}  // namespace bench
