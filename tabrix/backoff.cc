#include "tabrix/backoff.h"

#include <db.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

namespace {

// glibc's rand() reaches 2^31 - 1; the retry windows expect the 0..32767 of the runtime
// the server was designed on.
constexpr int kDrawMask = 0x7fff;

BackoffHooks& hooks() {
  static BackoffHooks current;
  return current;
}

int draw() { return hooks().draw ? hooks().draw() : rand(); }

void sleepMs(int32_t ms) {
  if (hooks().sleep) {
    hooks().sleep(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

}  // namespace

void setBackoffHooks(BackoffHooks replacement) { hooks() = std::move(replacement); }

void DeadlockBackoff::pause() {
  int32_t wait = (draw() & kDrawMask) & (window_ - 1);
  if (wait > 0) sleepMs(wait);
}

void DeadlockBackoff::grow() {
  if (window_ < kBackoffWindowCap) window_ *= 2;
}

int retryOnDeadlock(const std::function<int()>& attempt, const std::function<void(int32_t window)>& onDeadlock) {
  DeadlockBackoff backoff;
  for (;;) {
    backoff.pause();
    int rc = attempt();
    backoff.grow();
    if (rc != DB_LOCK_DEADLOCK) return rc;
    if (backoff.window() > kWarnAboveWindow) onDeadlock(backoff.window());
  }
}
