// PlatformMutex: an unnamed mutex of this process, as the thumbnail server guards its
// document table and each document its request queue.
//
// Recursive, like the Windows mutexes it stands for: the owning thread may lock it again
// and lets it go after as many unlocks; an unlock by a thread that doesn't own it fails.
// Any thread may call anything. Answers 0, or -1 on failure.
#pragma once

struct PlatformMutex;

// A new mutex, not owned; *mutex is null on failure.
int PlatformMutex_create(PlatformMutex** mutex);
// Closes the mutex; null is accepted. A mutex some thread still owns is left alone (-1).
int PlatformMutex_destroy(PlatformMutex* mutex);
// Waits without a time limit.
int PlatformMutex_lock(PlatformMutex* mutex);
int PlatformMutex_unlock(PlatformMutex* mutex);
