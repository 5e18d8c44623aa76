// The deadlock back-off that every operation retrying a Berkeley DB transaction shares.
// Before each attempt it waits a random time below a window that doubles with every
// attempt (capped at 65536 ms); only DB_LOCK_DEADLOCK is retried, without limit.
//
// Any thread may call retryOnDeadlock. The random draw and the sleep are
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

// Which window a deadlock's WARN line judges and shows: the one doubled after the attempt,
// or the one the attempt ran under (BatchWriteItem's order, whose first line comes one
// deadlock later).
enum class WarnWindow { kDoubled, kAttempted };

// Runs attempt() until it returns anything but DB_LOCK_DEADLOCK and returns that. Before
// each attempt it waits rand() & 0x7fff & (window - 1) ms, when that is above 0; after each
// it doubles the window while it is below 65536. After a deadlock whose window (as
// warnWindow says) is above 4, from the third deadlock in a row on (the fourth with
// kAttempted), it calls onDeadlock(window) to write the operation's WARN line.
int retryOnDeadlock(const std::function<int()>& attempt, const std::function<void(int32_t window)>& onDeadlock,
                    WarnWindow warnWindow = WarnWindow::kDoubled);
