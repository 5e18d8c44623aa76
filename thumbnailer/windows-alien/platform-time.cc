/*
 * Reads the wall clock as broken-down local time and the monotonic clock as milliseconds.
 */
#include "thumbnailer/windows-alien/platform-time.h"

#include <time.h>

#include "thumbnailer/assertion.h"

void PlatformTime_localTime(int* sec, int* min, int* hour, int* mday, int* mon, int* year,
                            int* wday, int* yday) {
  THUMB_ASSERT(sec != NULL);
  THUMB_ASSERT(min != NULL);
  THUMB_ASSERT(hour != NULL);
  THUMB_ASSERT(mday != NULL);
  THUMB_ASSERT(mon != NULL);
  THUMB_ASSERT(year != NULL);
  THUMB_ASSERT(wday != NULL);
  THUMB_ASSERT(yday != NULL);
  time_t now = time(nullptr);
  struct tm local = {};
  // The result of localtime_r is not checked; on failure every field stays 0 from the zeroed tm.
  localtime_r(&now, &local);
  *sec = local.tm_sec;
  *min = local.tm_min;
  *hour = local.tm_hour;
  *mday = local.tm_mday;
  *mon = local.tm_mon;
  *year = local.tm_year;
  *wday = local.tm_wday;
  *yday = local.tm_yday;
}

// The 64-bit count is cut to its low 32 bits: 4294967297 ms gives 1.
uint32_t PlatformTime_tickCount() { return static_cast<uint32_t>(PlatformTime_tickCount64()); }

uint64_t PlatformTime_tickCount64() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Nanoseconds are cut to whole milliseconds: 2 s and 999999999 ns give 2999.
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}
