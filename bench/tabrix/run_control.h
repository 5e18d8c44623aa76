// RunControl: the phases of one measured run (warm-up, measuring, stopped) shared by the
// threads that issue operations and the main thread that times the run. Operations that
// start while measuring are counted; those that start during the warm-up are not.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace bench {

class RunControl {
 public:
  enum Phase { kWarmup = 0, kMeasure = 1, kStop = 2 };

  // opsLimit 0: measure until stop(); else measure exactly opsLimit operations.
  RunControl(uint64_t opsLimit, int workers);

  static uint64_t nowNs();  // CLOCK_MONOTONIC

  Phase phase() const { return static_cast<Phase>(phase_.load(std::memory_order_acquire)); }

  // Worker side. Before an operation: false when none may start any more; else *measured
  // says whether it counts and *sequence numbers the counted ones from 0.
  bool beginOp(bool* measured, uint64_t* sequence);
  // After a counted operation has finished, at time nowNs.
  void endMeasuredOp(uint64_t nowNs);
  // A worker thread ends (no operation in flight any more).
  void workerExited();

  // Main side.
  void startMeasuring();
  void stop();
  // Waits until `seconds` have passed or every worker has exited; true when time ran out.
  bool sleepFor(double seconds);
  // The measured interval in seconds: from startMeasuring to stop, or to the last counted
  // operation when a limit was given.
  double measuredSeconds() const;
  uint64_t opsLimit() const { return opsLimit_; }

 private:
  const uint64_t opsLimit_;
  std::atomic<int> phase_{kWarmup};
  std::atomic<uint64_t> started_{0};
  std::atomic<uint64_t> finished_{0};
  std::atomic<uint64_t> startNs_{0};
  std::atomic<uint64_t> endNs_{0};

  std::mutex mutex_;
  std::condition_variable changed_;
  int liveWorkers_;  // REQUIRES: mutex_ held
};

}  // namespace bench
