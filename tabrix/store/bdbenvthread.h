// BDBEnvThread: a thread that serves one environment (its maintenance and backup threads).
// The owner starts it, asks it to stop and waits for it; a stop request wakes the thread's
// waits at once, so stopping never sits out a period. A thread that has ended may be
// started again. Owner-side calls come from one thread at a time (the environment's).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class BDBEnv;

class BDBEnvThread {
 public:
  enum State { kRunning = 0, kStopRequested = 1, kStopped = 2 };

  BDBEnvThread(const BDBEnvThread&) = delete;
  BDBEnvThread& operator=(const BDBEnvThread&) = delete;
  // Stops and joins a thread that still runs. Subclasses whose run() uses their own
  // members stop it in their own destructor (stop()), before those members go.
  virtual ~BDBEnvThread();

  // Asks a running thread to stop at its next check; returns at once.
  void requestStop();
  // Returns once the thread has stopped (at once when it never started), looking at least
  // every stop-poll interval, and joins it.
  void waitStopped();
  // requestStop, then waitStopped.
  void stop();

  int state() const { return state_.load(); }
  bool isRunning() const { return state_.load() != kStopped; }
  BDBEnv* env() const { return env_; }

 protected:
  BDBEnvThread(BDBEnv* env, std::chrono::milliseconds stopPoll);

  // Runs run() on a new thread (joining an ended earlier one first).
  void start();
  virtual void run() = 0;

  bool stopRequested() const { return state_.load() != kRunning; }
  // Waits for period, or less when a stop is requested; true when the whole period passed.
  bool waitPeriod(std::chrono::milliseconds period);

 private:
  void main();

  BDBEnv* const env_;
  const std::chrono::milliseconds stopPoll_;
  std::thread thread_;
  std::mutex mutex_;                 // pairs with wake_
  std::condition_variable wake_;     // state_ changed
  std::atomic<int> state_{kStopped};
};
