/*
 * Runs an environment's background loop on a std::thread whose atomic state moves from kRunning
 * through kStopRequested to kStopped. run() checks stopRequested() and sleeps in waitPeriod(),
 * which a stop request cuts short; main() then sets kStopped under the mutex and wakes
 * waitStopped(), which joins the thread.
 */
#include "tabrix/store/bdbenvthread.h"

BDBEnvThread::BDBEnvThread(BDBEnv* env, std::chrono::milliseconds stopPoll) : env_(env), stopPoll_(stopPoll) {}

BDBEnvThread::~BDBEnvThread() { stop(); }

void BDBEnvThread::start() {
  if (thread_.joinable()) {
    waitStopped();
  }
  state_ = kRunning;
  thread_ = std::thread(&BDBEnvThread::main, this);
}

void BDBEnvThread::main() {
  run();
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = kStopped;
  wake_.notify_all();
}

void BDBEnvThread::requestStop() {
  std::lock_guard<std::mutex> lock(mutex_);
  int running = kRunning;
  // Only a running thread is asked: one that already stopped keeps its state.
  state_.compare_exchange_strong(running, kStopRequested);
  wake_.notify_all();
}

void BDBEnvThread::waitStopped() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (state_.load() != kStopped) wake_.wait_for(lock, stopPoll_);
  }
  if (thread_.joinable()) thread_.join();
}

void BDBEnvThread::stop() {
  requestStop();
  waitStopped();
}

bool BDBEnvThread::waitPeriod(std::chrono::milliseconds period) {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for with a predicate returns true when a stop ended the wait, so this is true only if the
  // whole period elapsed.
  return !wake_.wait_for(lock, period, [this] { return state_.load() != kRunning; });
}
