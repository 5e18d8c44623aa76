// The thumbnail result codes: what every call of the thumbnailer answers, from the
// server's document table down to the completion of one page, and what the module hands
// to its Python callers unchanged.
#pragma once

#include <cstdint>

enum ThumbResult : int32_t {
  Thumb_Ok = 0,
  Thumb_Failed = -1,         // a bad argument, a missing resource, a refused or failed kit request,
                             // a page file not written, no server
  Thumb_NoFreeSlot = -2,     // every document slot is taken
  Thumb_BadHandle = -3,      // the handle names no open document, or the document is not loaded
  Thumb_TimedOut = -4,       // the load, page or total time-out passed
  Thumb_Closed = -5,         // the document was closed, or its kit ended, while the request waited
  Thumb_KitFailed = -6,      // the kit reported KitError_Failed
  Thumb_KitUnsupported = -7, // the kit reported KitError_Unsupported
  Thumb_KitNoMemory = -8,    // the kit ran out of memory (KitError_NoMemory)
};

// The code a kit error (AlienError_report) answers the request in hand with.
int32_t thumbResultOfKitError(uint32_t kitError);
