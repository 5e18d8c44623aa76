// The platform primitives: semaphores that count to one, recursive mutexes, thread-local
// slots, threads, local time and the tick count.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>

#include "thumbnailer/windows-alien/platform-mutex.h"
#include "thumbnailer/windows-alien/platform-semaphore.h"
#include "thumbnailer/windows-alien/platform-thread.h"
#include "thumbnailer/windows-alien/platform-time.h"

namespace {

// The semaphore counts to one, so the second signal can't raise the count and returns -1; one wait
// then drains everything both signals gave.
TEST(PlatformSemaphore, TwoSignalsBeforeOneWaitReleaseOneWait) {
  PlatformSemaphore* semaphore = PlatformSemaphore_create();
  ASSERT_NE(semaphore, nullptr);
  EXPECT_EQ(PlatformSemaphore_signal(semaphore), 0);
  EXPECT_EQ(PlatformSemaphore_signal(semaphore), -1);  // lost: the count is at its maximum
  EXPECT_EQ(PlatformSemaphore_wait(semaphore), 0);
  // The one wait took the only count: the next signal is kept again.
  EXPECT_EQ(PlatformSemaphore_signal(semaphore), 0);
  EXPECT_EQ(PlatformSemaphore_wait(semaphore), 0);
  PlatformSemaphore_destroy(semaphore);
  // Destroying null must return without touching anything; the test checks this only by not
  // crashing.
  PlatformSemaphore_destroy(nullptr);
}

TEST(PlatformSemaphore, WakesAThreadThatWaits) {
  PlatformSemaphore* semaphore = PlatformSemaphore_create();
  ASSERT_NE(semaphore, nullptr);
  // std::launch::async runs the wait on its own thread, and the signal may come before or after it
  // blocks; either way the kept count lets the wait return 0.
  auto waiter = std::async(std::launch::async, [semaphore] { return PlatformSemaphore_wait(semaphore); });
  EXPECT_EQ(PlatformSemaphore_signal(semaphore), 0);
  EXPECT_EQ(waiter.get(), 0);
  PlatformSemaphore_destroy(semaphore);
}

TEST(PlatformSemaphore, ATimedWaitTakesASignalOrRunsOut) {
  PlatformSemaphore* semaphore = PlatformSemaphore_create();
  ASSERT_NE(semaphore, nullptr);
  uint64_t before = PlatformTime_tickCount64();
  // A timed wait returns 1 when its limit, in milliseconds, runs out with no signal, and 0 when it
  // takes one; the elapsed time is measured with the tick count.
  EXPECT_EQ(PlatformSemaphore_timedWait(semaphore, 20), 1);
  EXPECT_GE(PlatformTime_tickCount64() - before, 20u);
  EXPECT_EQ(PlatformSemaphore_signal(semaphore), 0);
  EXPECT_EQ(PlatformSemaphore_timedWait(semaphore, 0), 0);  // the signal kept for it
  // The limit is long, so the waiter can only end by taking the signal; a timeout would show as 1
  // and fail the check.
  auto waiter = std::async(std::launch::async, [semaphore] { return PlatformSemaphore_timedWait(semaphore, 60000); });
  EXPECT_EQ(PlatformSemaphore_signal(semaphore), 0);
  EXPECT_EQ(waiter.get(), 0);
  PlatformSemaphore_destroy(semaphore);
}

TEST(PlatformMutex, OwnerReentersAndOthersWaitUntilItLetsGo) {
  PlatformMutex* mutex = nullptr;
  ASSERT_EQ(PlatformMutex_create(&mutex), 0);
  ASSERT_NE(mutex, nullptr);
  ASSERT_EQ(PlatformMutex_lock(mutex), 0);
  ASSERT_EQ(PlatformMutex_lock(mutex), 0);  // re-entered by its owner

  // Another thread may not release it, and gets it only after both unlocks.
  std::atomic<bool> taken{false};
  // The other thread's unlock must fail with -1 because that thread doesn't own the mutex; its
  // lock then blocks until the main thread has unlocked twice.
  auto other = std::async(std::launch::async, [&] {
    EXPECT_EQ(PlatformMutex_unlock(mutex), -1);
    int locked = PlatformMutex_lock(mutex);
    taken = true;
    return locked == 0 && PlatformMutex_unlock(mutex) == 0;
  });
  EXPECT_EQ(PlatformMutex_unlock(mutex), 0);
  EXPECT_FALSE(taken);  // still held once
  EXPECT_EQ(PlatformMutex_unlock(mutex), 0);
  // get() waits for the other thread, so its inner EXPECT has run; true means both its lock and
  // its unlock returned 0.
  EXPECT_TRUE(other.get());
  EXPECT_EQ(PlatformMutex_destroy(mutex), 0);
  // Destroying null counts as success and returns 0.
  EXPECT_EQ(PlatformMutex_destroy(nullptr), 0);
}

TEST(PlatformThread, SlotHoldsOneValuePerThread) {
  PlatformThreadKey key;
  ASSERT_EQ(PlatformThread_keyCreate(&key), 0);
  int mine = 0, theirs = 0;
  EXPECT_EQ(PlatformThread_getValue(key), nullptr);
  ASSERT_EQ(PlatformThread_setValue(key, &mine), 0);

  // The other thread must read null, not &mine, before its own set, and its set must leave the
  // main thread's value in place.
  auto other = std::async(std::launch::async, [&] {
    void* before = PlatformThread_getValue(key);
    PlatformThread_setValue(key, &theirs);
    return std::make_pair(before, PlatformThread_getValue(key));
  });
  std::pair<void*, void*> seen = other.get();
  EXPECT_EQ(seen.first, nullptr);
  EXPECT_EQ(seen.second, &theirs);
  EXPECT_EQ(PlatformThread_getValue(key), &mine);
  EXPECT_EQ(PlatformThread_keyDestroy(key), 0);
}

TEST(PlatformThread, RunsItsFunctionAndJoins) {
  struct Run {
    std::promise<void> done;
    int argumentSeen = 0;
  } run;
  // The void* given to create reaches the function unchanged; the promise lets the test know the
  // function ran without relying on join.
  auto body = [](void* raw) {
    Run* r = static_cast<Run*>(raw);
    r->argumentSeen = 42;
    r->done.set_value();
  };
  PlatformThread* thread = nullptr;
  ASSERT_EQ(PlatformThread_create(&thread, body, &run), 0);
  run.done.get_future().wait();
  EXPECT_EQ(PlatformThread_join(thread), 0);  // ended already: answers at once
  EXPECT_EQ(run.argumentSeen, 42);
}

TEST(PlatformThread, ReferenceToTheCallingThreadIsNotJoinable) {
  PlatformThread* self = nullptr;
  // A reference to the calling thread can be closed but not joined, since a thread can't wait for
  // its own end; join answers -1.
  ASSERT_EQ(PlatformThread_self(&self), 0);
  EXPECT_TRUE(PlatformThread_isCurrent(self));
  EXPECT_EQ(PlatformThread_join(self), -1);
  EXPECT_EQ(PlatformThread_close(self), 0);
}

// Runs with a zone five and a half hours east of UTC, so local and UTC fields differ.
TEST(PlatformTime, LocalTimeMatchesLocaltime) {
  // The old TZ is saved and restored at the end, so later tests in the same process keep their
  // zone.
  const char* zone = getenv("TZ");
  std::string saved = zone ? zone : "";
  // In POSIX TZ strings a negative offset lies east of UTC; tzset makes both localtime_r and the
  // function under test see the new zone.
  setenv("TZ", "TST-5:30", 1);
  tzset();
  for (;;) {
    // before is read ahead of the call and compared after it, so every compared field belongs to
    // the same second.
    time_t before = time(nullptr);
    int sec, min, hour, mday, mon, year, wday, yday;
    PlatformTime_localTime(&sec, &min, &hour, &mday, &mon, &year, &wday, &yday);
    if (time(nullptr) != before) continue;  // the second turned: ask again
    struct tm expected;
    localtime_r(&before, &expected);
    EXPECT_EQ(sec, expected.tm_sec);
    EXPECT_EQ(min, expected.tm_min);
    EXPECT_EQ(hour, expected.tm_hour);
    EXPECT_EQ(mday, expected.tm_mday);
    EXPECT_EQ(mon, expected.tm_mon);
    EXPECT_EQ(year, expected.tm_year);
    EXPECT_EQ(wday, expected.tm_wday);
    EXPECT_EQ(yday, expected.tm_yday);
    struct tm utc;
    gmtime_r(&before, &utc);
    // The half-hour offset shifts minutes as well as hours, so the two times of day never match:
    // 10:00 UTC is 15:30 here, 36000 against 55800 seconds.
    EXPECT_NE(min * 60 + hour * 3600, utc.tm_min * 60 + utc.tm_hour * 3600);
    break;
  }
  if (zone) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(PlatformTime, TickCountIsTheMonotonicClockInMilliseconds) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Milliseconds of the monotonic clock, truncated; the readings taken before and after the call
  // bracket it, so the tick count must fall between them.
  uint64_t before = uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
  uint64_t ticks = PlatformTime_tickCount64();
  uint32_t ticks32 = PlatformTime_tickCount();
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t after = uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
  EXPECT_GE(ticks, before);
  EXPECT_LE(ticks, after);
  // The 32-bit count must equal the low 32 bits of the 64-bit one, give or take the time between
  // the two calls; subtracting in uint32_t keeps this right when the count wraps past 2^32.
  EXPECT_EQ(uint32_t(ticks32 - uint32_t(ticks)) <= uint32_t(after - before), true);
}

TEST(PlatformAssertionsDeathTest, StayOnInEveryBuildAndNameTheStemAndExpression) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the sanitizers run threads of their own
  // Each message must give the source stem, a line number in parentheses and the failed
  // expression; EXPECT_DEATH runs each call in a child process.
  EXPECT_DEATH(PlatformMutex_lock(nullptr), "platform-mutex\\([0-9]+\\): assertion failed: mutex != NULL");
  EXPECT_DEATH(PlatformSemaphore_wait(nullptr), "assertion failed: semaphore != NULL");
  int sec, min, hour, mday, mon, year, wday;
  EXPECT_DEATH(PlatformTime_localTime(&sec, &min, &hour, &mday, &mon, &year, &wday, nullptr),
               "assertion failed: yday != NULL");
}

}  // namespace
