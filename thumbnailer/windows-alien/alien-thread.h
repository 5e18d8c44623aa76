// Cooperative threads: the threads a document kit asks for, of which exactly one of a
// document runs at any time.
//
// Each record has a semaphore (count 0 or 1) that its thread waits on until it is handed
// control. AlienThread_switchTo hands control to a record (null: the document's worker)
// and waits on the caller's own record; so the kit's callbacks of one document never run
// at once and take no lock. The worker makes its own record with no function
// (AlienThread_create(ac, NULL, NULL, 0)) and keeps it as mainThreadRecord and
// currentThreadRecord; a kit thread starts waiting, runs its function when first switched
// to, and when the function returns hands control back to the worker. Destroying a
// waiting kit thread wakes it and it ends without running any more kit code.
//
// Threads of different documents are independent. The kit callbacks themselves are
// declared in thumbnailer/kit/document-kit.h.
#pragma once

#include <cstdint>

#include "thumbnailer/kit/document-kit.h"

struct PlatformSemaphore;
struct PlatformThread;

struct AlienThread {
  PlatformThread* thread = nullptr;          // its own thread, or a reference to the worker
  PlatformSemaphore* semaphore = nullptr;    // null once its thread has ended
  uint32_t killed = 0;                       // set before its semaphore is signalled to end it
  AlienThread* next = nullptr;               // the document's threadList
  bool ownThread = false;                    // false for the worker's record
};
