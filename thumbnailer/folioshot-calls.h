// The blocking call layer under the module folioshot: each call is one plain call that
// returns the final thumbnail result code (thumb-result.h), waiting where the server
// answers later through a completion.
//
// folioshot_load and folioshot_convert wait until the document's worker completes the
// load or the conversion's final page: the load, page and total time-outs, the kit's
// errors and a close of the document from another thread all end the wait
// (Thumb_TimedOut, the kit's code, Thumb_Closed). They answer by their time-outs whatever
// the kit does: a worker held inside a kit call past a deadline by more than
// kDocumentGraceMs is given up on with Thumb_TimedOut, and its late completion finds a
// record the call has left behind (call-wait.h), never the call's frame.
// folioshot_pageDimension waits the same way inside the server. folioshot_close waits for
// the document's worker to end, at most kDocumentCloseWaitMs; the rest never wait. Any
// thread may call anything; the layer keeps no state between calls.
#pragma once

#include <cstdint>

#include "thumbnailer/thumbnailer-main.h"

// The largest image side a conversion asks the kit for.
constexpr uint32_t kFolioshotMaxSide = 5000;

// Starts the server with slotCount document slots (at least 1) and the fonts directory
// (null: none): Thumb_Ok, or Thumb_Failed when a server runs already or a resource is
// missing.
int32_t folioshot_init(int32_t slotCount, const char* fontsPath);

// Closes every document and ends the server; nothing without one.
void folioshot_shutdown();

// Opens the document at path and waits for its load. *handle is set whenever the open
// itself succeeded, even when the load then fails (the document keeps its slot until
// closed); otherwise it is 0 and the answer comes at once (Thumb_NoFreeSlot, Thumb_Failed).
// loadTimeoutSeconds: 0 for none.
int32_t folioshot_load(const char* path, ThumbHandle* handle, uint32_t loadTimeoutSeconds);

// The outputs of these two are signed, for the module's sake: a caller that presets
// them to -1 keeps -1 where the handle is refused.

// The page count stored at load: Thumb_Ok; Thumb_BadHandle with *count untouched for a
// handle of no open document; Thumb_BadHandle with *count 0 while not loaded.
int32_t folioshot_pageCount(ThumbHandle handle, int32_t* count);

// The size of a page (from 0) at dpi (1 to 1000) as the kit measures it: Thumb_Ok; *width
// and *height are untouched for a handle of no open document and 0 on any other failure
// (a size beyond 32 signed bits is a failure too).
int32_t folioshot_pageDimension(ThumbHandle handle, int32_t page, int32_t dpi, int32_t* width,
                                int32_t* height);

// Renders the pages start to end (from 0; a negative end, or one past the last page,
// means the last page) at dpi (0 to 1000; 0 fits each page into kFolioshotMaxSide
// square) into PNG files "<destination>/page-NNNN.png", making the folder when missing,
// and waits for the last page. The answer is that of the last page, or the code that
// ended the conversion early; a page failing in the middle doesn't end it. Time-outs in
// seconds, 0 for none.
int32_t folioshot_convert(ThumbHandle handle, int32_t dpi, int32_t start, int32_t end, const char* destination,
                          uint32_t pageTimeoutSeconds, uint32_t totalTimeoutSeconds);

// Closes the document and waits for its worker to end: Thumb_Ok, Thumb_BadHandle,
// or Thumb_Failed for handle 0 or no server.
int32_t folioshot_close(ThumbHandle handle);
