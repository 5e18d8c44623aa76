// PlatformTime: the local time and the millisecond tick count that the kit asks for and
// the worker measures its deadlines with. Any thread may call them.
#pragma once

#include <cstdint>

// The current local time: seconds, minutes, hours, day of month, month 0-11, years since
// 1900, weekday (0 Sunday), day of year (0-365), as localtime_r gives them.
void PlatformTime_localTime(int* sec, int* min, int* hour, int* mday, int* mon, int* year,
                            int* wday, int* yday);

// Milliseconds of the monotonic clock (since the system started); the 32-bit count wraps
// after 49.7 days, so deadlines are kept in the 64-bit count.
uint32_t PlatformTime_tickCount();
uint64_t PlatformTime_tickCount64();
