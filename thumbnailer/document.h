// The document layer: one open document (its alienContext) with its request queue and its
// worker thread, which runs the document's kit instance (document-worker.h).
//
// The server (thumbnailer-main.h) creates documents, holds them in its table and hands
// their page-count, page-size and conversion calls on to this layer; results come back
// through completions on the worker. A document is shared: the table, every call in
// progress and the worker itself hold a reference, and its memory goes with the last one,
// so a call that races with the document's close still finds a live record and answers
// Thumb_Closed, and a worker that a close leaves inside a kit call (one that would not
// return) owns everything it still uses until it ends on its own.
//
// Any thread may call these; a document is destroyed (destroyDocument) by one thread,
// once. documentPageDimension blocks until the worker answers or is found stuck; the
// others don't block for longer than a close waits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "thumbnailer/kit/document-kit.h"
#include "thumbnailer/thumb-request.h"
#include "thumbnailer/windows-alien/platform-thread.h"

// What a new document takes from its server.
struct DocumentSettings {
  PlatformThreadKey contextKey = 0;
  std::string fontsDirectory;  // ends in "/"; empty: none
  uint32_t fontFlags = 0;
};

// One conversion: the pages start to end, each rendered into its own page file.
struct ThumbConversion {
  uint32_t maxWidth = 0;
  uint32_t maxHeight = 0;
  uint32_t dpi = 0;                       // 1 to 1000, or 0: fit into maxWidth x maxHeight
  uint32_t formatIndex = KitFormat_Png;
  uint32_t renderFlag = 0;
  uint32_t start = 0;                     // page indexes from 0
  uint32_t end = 0;                       // at or past the last page: the last page
  const char* destination = nullptr;      // the folder of the page files, made when missing
  uint64_t pageTimeoutMs = 0;             // each page, from when the worker takes it; 0: none
  uint64_t totalTimeoutMs = 0;            // the whole conversion, from now; 0: none
  ThumbPageCompletion completion = nullptr;
  void* completionData = nullptr;
};

// A new document whose load is the request in hand (its time-out runs from now) and whose
// worker has started: Thumb_Ok with *document set; Thumb_Failed, with nothing left, when a
// resource is missing. The load completes later through completion.
int32_t createDocument(const DocumentSettings& settings, const char* path, uint64_t loadTimeoutMs,
                       ThumbLoadCompletion completion, void* completionData,
                       std::shared_ptr<alienContext>* document);

// How long a close waits for the worker to end, and how far past a deadline a worker may
// hold its request before a waiting caller counts it as stuck in the kit.
constexpr uint64_t kDocumentCloseWaitMs = 500;
constexpr uint64_t kDocumentGraceMs = 1000;

// Tells the document's worker to stop, without waiting for it.
void stopDocument(alienContext* ac);

// Stops the document's worker and waits for it to end, until the tick count deadline
// (0: kDocumentCloseWaitMs from now). Every request still waiting completes with
// Thumb_Closed as the worker ends, and later calls answer Thumb_Closed or Thumb_BadHandle.
// A worker still inside a kit call at the deadline is left to end on its own. Thumb_Ok,
// or Thumb_BadHandle for no document.
int32_t destroyDocument(alienContext* ac, uint64_t deadline = 0);

// True when the worker has held the request in hand more than graceMs past its deadline
// at tick count now: a kit call holds it, and nothing waiting behind can be answered in
// time.
bool documentOverdue(const alienContext* ac, uint64_t now, uint64_t graceMs);

// The page count the kit reported: Thumb_Ok; Thumb_BadHandle while not loaded (count 0).
int32_t documentPageCount(alienContext* ac, uint32_t* count);

// Asks the kit for the size of a page at dpi (1 to 1000) and waits for its answer.
// Thumb_Ok with width and height; Thumb_Failed for a bad dpi or a page the document
// lacks; Thumb_BadHandle while not loaded; Thumb_Closed when the document closes first;
// Thumb_TimedOut when the worker is stuck in the kit on a request ahead of it
// (documentOverdue); or the kit's error. Width and height are 0 unless Thumb_Ok.
int32_t documentPageDimension(alienContext* ac, uint32_t page, uint32_t dpi, uint32_t* width,
                              uint32_t* height);

// Queues a conversion. Thumb_Ok: the completion will be called once per page, the last
// time with final 1. Otherwise nothing is queued and the completion is never called:
// Thumb_Failed for bad arguments, a range outside the document, another conversion
// waiting or a destination that is no folder and can't be made; Thumb_BadHandle while
// not loaded; Thumb_Closed once the worker has ended.
int32_t documentConvert(alienContext* ac, const ThumbConversion& conversion);
