// The deadlock back-off that every operation retrying a Berkeley DB transaction shares.
// Before each attempt it waits a random time below a window that doubles with every
// attempt (capped at 65536 ms); only DB_LOCK_DEADLOCK is retried, without limit.
//
// Any thread may use a DeadlockBackoff of its own. The random draw and the sleep are
// process-wide hooks that tests replace (setBackoffHooks) to record the waits.
#pragma once

#include <cstdint>
#include <functional>

constexpr int32_t kBackoffWindowCap = 65536;  // the window stops doubling here
constexpr int32_t kWarnAboveWindow = 4;         // deadlocks warn once the window is above this

struct BackoffHooks {
  std::function<int()> draw;              // a random number; only its low 15 bits count
  std::function<void(int32_t ms)> sleep;  // waits that many milliseconds
};

// Replaces the hooks (tests); empty members restore rand() and a real sleep. Call it
// while no request runs.
void setBackoffHooks(BackoffHooks hooks);

class DeadlockBackoff {
 public:
  // Step 2 of an attempt: waits rand() & 0x7fff & (window - 1) ms, when that is above 0.
  void pause();
  // Doubles the window while it is below 65536.
  void grow();
  int32_t window() const { return window_; }

 private:
  int32_t window_ = 1;
};

// Runs attempt() until it returns anything but DB_LOCK_DEADLOCK and returns that. Before
// each attempt it pauses, after each it grows the window; after a deadlock that left the
// window above 4 (from the third in a row on) it calls onDeadlock(window) to write the
// operation's WARN line.
int retryOnDeadlock(const std::function<int()>& attempt, const std::function<void(int32_t window)>& onDeadlock);
