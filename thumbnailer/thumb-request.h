// ThumbRequest: one request of a document's queue (a load, one page of a conversion, or
// a page size), and the completion callbacks through which its result reaches the caller.
//
// The caller's thread makes requests and appends them to the queue (request-queue.h);
// only the document's worker takes them, and a request taken (alienContext::queueCurrent)
// belongs to the worker and its kit threads alone. Every request is completed exactly
// once (request-completion.h) and then freed.
#pragma once

#include <cstdint>
#include <string>

#include "thumbnailer/kit/document-kit.h"

enum ThumbRequestType : uint32_t {
  REQUEST_LOAD = 0,
  REQUEST_CONVERT_PAGE = 1,
  REQUEST_PAGE_SIZE = 2,
};

// The completions, called on the document's worker or one of its kit threads with a
// thumbnail result code (thumb-result.h); data is what the caller queued with them. A
// completion must return promptly and must not call into the server: the worker that
// runs it is what such a call would wait for.
// mime: the document's MIME type on success, else null.
typedef void (*ThumbLoadCompletion)(alienContext* ac, void* data, int32_t result, const char* mime);
// fileName: the page file on success, else null; final: 1 when no further completion
// comes for this conversion (exactly one completion of a conversion has it).
typedef void (*ThumbPageCompletion)(alienContext* ac, void* data, int32_t result, uint32_t page,
                                    const char* fileName, int final);
typedef void (*ThumbPageSizeCompletion)(alienContext* ac, void* data, int32_t result, uint32_t page,
                                        uint32_t dpi, uint32_t width, uint32_t height);

struct ThumbRequest {
  uint32_t requestType = REQUEST_LOAD;
  uint32_t id = 0;              // the pages of one conversion share one id
  uint64_t pageTimeoutMs = 0;   // 0: none; runs from when the worker takes the request
  uint64_t pageDeadline = 0;    // tick count (64-bit ms) past which it times out; 0: none
  uint64_t totalDeadline = 0;   // conversion pages: past it the whole conversion ends; 0: none
  ThumbRequest* next = nullptr; // queue link
  void* completionData = nullptr;

  // REQUEST_LOAD
  std::string path;
  ThumbLoadCompletion loadCompletion = nullptr;
  bool hasMime = false;         // the kit reported the document's MIME type (mimeCopy)
  std::string mimeCopy;
  bool loadedMark = false;      // the kit reported the document loaded
  bool pageCountReported = false;

  // REQUEST_CONVERT_PAGE and REQUEST_PAGE_SIZE
  uint32_t page = 0;
  uint32_t dpi = 0;

  // REQUEST_CONVERT_PAGE
  uint32_t formatIndex = 0;
  uint32_t renderFlag = 0;
  uint32_t maxWidth = 0;
  uint32_t maxHeight = 0;
  std::string fileName;
  bool lastPage = false;        // the conversion's end page
  ThumbPageCompletion pageCompletion = nullptr;

  // REQUEST_PAGE_SIZE: the answer
  uint32_t width = 0;
  uint32_t height = 0;
  ThumbPageSizeCompletion sizeCompletion = nullptr;

  // The earlier of its deadlines; 0: none.
  uint64_t nearestDeadline() const {
    if (!pageDeadline || !totalDeadline) return pageDeadline ? pageDeadline : totalDeadline;
    return pageDeadline < totalDeadline ? pageDeadline : totalDeadline;
  }
};
