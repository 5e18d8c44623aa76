// PlatformThread: operating-system threads and thread-local slots, as the thumbnailer
// starts each document's worker, starts the kit's cooperative threads and records on
// every thread which document it works for.
//
// A thread is started with a function and an argument and ends when the function
// returns; join waits for it and releases it. A reference to the calling thread
// (PlatformThread_self) names it without owning it and is released by close.
// Thread-local slots hold one pointer per thread, null until the thread sets it.
// Any thread may call anything. Answers 0, or -1 on failure.
#pragma once

#include <cstddef>

struct PlatformThread;
typedef void (*PlatformThreadFunction)(void* argument);
typedef unsigned int PlatformThreadKey;

// Starts function(argument) on a new thread with the default stack size; *thread is null
// on failure.
int PlatformThread_create(PlatformThread** thread, PlatformThreadFunction function, void* argument);
// The same with a stack of at least stackSize bytes (0: the default).
int PlatformThread_createWithStackSize(PlatformThread** thread, PlatformThreadFunction function,
                                       void* argument, size_t stackSize);
// Waits without a time limit for a started thread to end, then releases it.
int PlatformThread_join(PlatformThread* thread);

// A reference to the calling thread.
int PlatformThread_self(PlatformThread** thread);
// Releases a reference from PlatformThread_self (a started thread is let run on its own).
int PlatformThread_close(PlatformThread* thread);
// True when thread is the calling thread.
bool PlatformThread_isCurrent(const PlatformThread* thread);
// Ends the calling thread at once, unwinding its stack.
[[noreturn]] void PlatformThread_exit();
// Names the thread for debuggers and tools (the first 15 bytes on Linux).
int PlatformThread_setName(PlatformThread* thread, const char* name);

// Has handler run in the child of every fork() from now on, before fork() returns there:
// only the forking thread lives on in the child, and whatever another thread held (a
// lock, a wait) stays as it was. Windows has no fork; this is Linux's alone.
int PlatformThread_onForkChild(void (*handler)());

// A thread-local slot; -1 when the system has none left.
int PlatformThread_keyCreate(PlatformThreadKey* key);
int PlatformThread_keyDestroy(PlatformThreadKey key);
// The calling thread's value of the slot.
void* PlatformThread_getValue(PlatformThreadKey key);
int PlatformThread_setValue(PlatformThreadKey key, void* value);
