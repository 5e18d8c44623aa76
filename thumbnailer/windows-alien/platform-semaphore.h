// PlatformSemaphore: an unnamed semaphore whose count is 0 or 1, as the thumbnailer
// wakes a document's worker, waits for a request's completion and hands control between
// cooperative threads.
//
// A signal raises the count to 1; a signal while the count is 1 is lost (and answers -1,
// which no caller treats as an error): two signals before one wait release one wait.
// Any thread may signal or wait. A semaphore may be destroyed by the thread a signal
// woke, as soon as its wait returns.
#pragma once

#include <cstdint>

struct PlatformSemaphore;

// A new semaphore with count 0, or null.
PlatformSemaphore* PlatformSemaphore_create();
// Null is accepted. No thread may be waiting.
void PlatformSemaphore_destroy(PlatformSemaphore* semaphore);
// Waits without a time limit until the count is 1, and takes it: 0, or -1 on failure.
int PlatformSemaphore_wait(PlatformSemaphore* semaphore);
// Waits at most that many milliseconds for the count to be 1, and takes it: 0 when taken,
// 1 when the time ran out first, -1 on failure.
int PlatformSemaphore_timedWait(PlatformSemaphore* semaphore, uint32_t milliseconds);
// 0, or -1 when the count was already 1 and the signal is lost.
int PlatformSemaphore_signal(PlatformSemaphore* semaphore);
