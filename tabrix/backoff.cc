/*
 * Runs a Berkeley DB attempt again for as long as it deadlocks, sleeping a random wait below a
 * window that doubles after each attempt. The draw and the sleep go through one process-wide
 * BackoffHooks value whose empty members fall back to rand() and a real sleep.
 */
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

int retryOnDeadlock(const std::function<int()>& attempt, const std::function<void(int32_t window)>& onDeadlock,
                    WarnWindow warnWindow) {
  int32_t window = 1;
  for (;;) {
    // The window is a power of two, so the mask keeps the draw's low bits. Window 1 gives wait 0,
    // so the first attempt never sleeps; window 8 gives 0..7 ms.
    const int32_t wait = (draw() & kDrawMask) & (window - 1);
    if (wait > 0) sleepMs(wait);
    int rc = attempt();
    const int32_t attempted = window;
    if (window < kBackoffWindowCap) window *= 2;
    if (rc != DB_LOCK_DEADLOCK) return rc;
    const int32_t shown = warnWindow == WarnWindow::kDoubled ? window : attempted;
    if (shown > kWarnAboveWindow) onDeadlock(shown);
  }
}
