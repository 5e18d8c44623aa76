#include "thumbnailer/document.h"

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <new>

#include "thumbnailer/alien-context.h"
#include "thumbnailer/assertion.h"
#include "thumbnailer/call-wait.h"
#include "thumbnailer/document-worker.h"
#include "thumbnailer/page-output.h"
#include "thumbnailer/request-queue.h"
#include "thumbnailer/thumb-result.h"
#include "thumbnailer/windows-alien/alien-file.h"
#include "thumbnailer/windows-alien/platform-mutex.h"
#include "thumbnailer/windows-alien/platform-semaphore.h"
#include "thumbnailer/windows-alien/platform-time.h"

namespace {

constexpr uint32_t kMaxDpi = 1000;
constexpr uint32_t kMaxFitSize = 10000;  // the largest box a dpi of 0 fits a page into

bool endsWithNoCase(const std::string& text, const char* suffix) {
  size_t length = strlen(suffix);
  return text.size() >= length && strcasecmp(text.c_str() + text.size() - length, suffix) == 0;
}

// Spreadsheets are loaded whole; every other document one page at a time.
bool isSpreadsheetPath(const std::string& path) {
  return endsWithNoCase(path, ".xls") || endsWithNoCase(path, ".xlsx");
}

// The shared document's deleter: what the document holds once its worker has ended (the
// worker holds a reference until then). It may run on the worker itself, as the last to
// let go; a worker nobody joined is let go too.
void releaseDocument(alienContext* ac) {
  if (ac->workerThread) PlatformThread_close(ac->workerThread);
  freeRequests(ac->queueHead);
  delete ac->queueCurrent;
  AlienFile_closeAll(ac);
  PlatformSemaphore_destroy(ac->workerEnded);
  PlatformSemaphore_destroy(ac->wakeSemaphore);
  PlatformMutex_destroy(ac->queueMutex);
  delete ac;
}

int32_t makeDocument(const DocumentSettings& settings, const char* path, uint64_t loadTimeoutMs,
                     ThumbLoadCompletion completion, void* completionData,
                     std::shared_ptr<alienContext>* document) {
  alienContext* raw = new (std::nothrow) alienContext();
  if (!raw) return Thumb_Failed;
  std::shared_ptr<alienContext> ac(raw, releaseDocument);
  ac->contextKey = settings.contextKey;
  ac->fontsDirectory = settings.fontsDirectory;
  ac->fontFlags = settings.fontFlags;
  if (PlatformMutex_create(&ac->queueMutex) != 0) return Thumb_Failed;
  ac->wakeSemaphore = PlatformSemaphore_create();
  ac->workerEnded = PlatformSemaphore_create();
  if (!ac->wakeSemaphore || !ac->workerEnded) return Thumb_Failed;

  std::unique_ptr<ThumbRequest> load(new ThumbRequest);
  load->requestType = REQUEST_LOAD;
  load->path = path;
  load->pageTimeoutMs = loadTimeoutMs;
  load->loadCompletion = completion;
  load->completionData = completionData;
  ac->singlePageLoad = isSpreadsheetPath(load->path) ? 0 : 1;
  if (queueRequest(ac.get(), load.get()) != Thumb_Ok) return Thumb_Failed;
  load.release();
  // Taken at once, so the load's time-out runs from the open, not from the kit's start.
  popRequest(ac.get());
  THUMB_ASSERT(ac->queueCurrent != NULL);

  // The worker's own reference, which it lets go of as it ends.
  std::unique_ptr<std::shared_ptr<alienContext>> workerReference(new std::shared_ptr<alienContext>(ac));
  ++documentWorkersRunning();
  if (PlatformThread_create(&ac->workerThread, documentWorker, workerReference.get()) != 0) {
    --documentWorkersRunning();
    return Thumb_Failed;
  }
  workerReference.release();
  *document = std::move(ac);
  return Thumb_Ok;
}

void onDimensionDone(alienContext* /*ac*/, void* data, int32_t result, uint32_t /*page*/, uint32_t /*dpi*/,
                     uint32_t width, uint32_t height) {
  THUMB_ASSERT(data != NULL);
  static_cast<CallWait*>(data)->complete(result, width, height);
}

// The page requests of a conversion, chained; null when one can't be made.
ThumbRequest* makeConversionPages(const ThumbConversion& c, uint32_t start, uint32_t end) {
  uint64_t totalDeadline = c.totalTimeoutMs ? PlatformTime_tickCount64() + c.totalTimeoutMs : 0;
  ThumbRequest* first = nullptr;
  ThumbRequest** link = &first;
  try {
    for (uint32_t page = start;; ++page) {
      ThumbRequest* r = new ThumbRequest;
      *link = r;
      link = &r->next;
      r->requestType = REQUEST_CONVERT_PAGE;
      r->page = page;
      r->dpi = c.dpi;
      r->formatIndex = c.formatIndex;
      r->renderFlag = c.renderFlag;
      r->maxWidth = c.maxWidth;
      r->maxHeight = c.maxHeight;
      r->fileName = pageFileName(c.destination, page, c.formatIndex);
      r->lastPage = page == end;
      r->pageCompletion = c.completion;
      r->completionData = c.completionData;
      r->pageTimeoutMs = c.pageTimeoutMs;
      r->totalDeadline = totalDeadline;
      if (page == end) break;
    }
  } catch (const std::bad_alloc&) {
    freeRequests(first);
    return nullptr;
  }
  return first;
}

}  // namespace

int32_t createDocument(const DocumentSettings& settings, const char* path, uint64_t loadTimeoutMs,
                       ThumbLoadCompletion completion, void* completionData,
                       std::shared_ptr<alienContext>* document) {
  if (!path || !document) return Thumb_Failed;
  document->reset();
  try {
    return makeDocument(settings, path, loadTimeoutMs, completion, completionData, document);
  } catch (const std::bad_alloc&) {
    return Thumb_Failed;
  }
}

void stopDocument(alienContext* ac) {
  if (!ac) return;
  ac->stop = 1;
  PlatformSemaphore_signal(ac->wakeSemaphore);
}

int32_t destroyDocument(alienContext* ac, uint64_t deadline) {
  if (!ac) return Thumb_BadHandle;
  stopDocument(ac);
  if (!ac->workerThread) return Thumb_Ok;
  uint64_t now = PlatformTime_tickCount64();
  if (!deadline) deadline = now + kDocumentCloseWaitMs;
  uint64_t wait = deadline > now ? std::min<uint64_t>(deadline - now, UINT32_MAX) : 0;
  if (PlatformSemaphore_timedWait(ac->workerEnded, static_cast<uint32_t>(wait)) == 0) {
    PlatformThread_join(ac->workerThread);  // it has ended, but for letting go of its reference
  } else {
    // Inside a kit call that doesn't return: it ends on its own, holding the document.
    PlatformThread_close(ac->workerThread);
  }
  ac->workerThread = nullptr;
  return Thumb_Ok;
}

bool documentOverdue(const alienContext* ac, uint64_t now, uint64_t graceMs) {
  uint64_t deadline = ac->handDeadline;
  return deadline && now > deadline + graceMs;
}

int32_t documentPageCount(alienContext* ac, uint32_t* count) {
  if (!count) return Thumb_Failed;
  *count = 0;
  if (!ac || !ac->documentLoaded) return Thumb_BadHandle;
  *count = ac->pageCount;
  return Thumb_Ok;
}

int32_t documentPageDimension(alienContext* ac, uint32_t page, uint32_t dpi, uint32_t* width,
                              uint32_t* height) {
  if (!width || !height) return Thumb_Failed;
  *width = 0;
  *height = 0;
  if (dpi == 0 || dpi > kMaxDpi) return Thumb_Failed;
  if (!ac || !ac->documentLoaded) return Thumb_BadHandle;
  // The kit need not answer for a page it doesn't have; the caller would wait for ever.
  if (page >= ac->pageCount) return Thumb_Failed;

  CallWait* wait = CallWait::create();
  ThumbRequest* r = wait ? new (std::nothrow) ThumbRequest : nullptr;
  if (!r) {
    if (wait) wait->abandon();
    return Thumb_Failed;
  }
  r->requestType = REQUEST_PAGE_SIZE;
  r->page = page;
  r->dpi = dpi;
  r->sizeCompletion = onDimensionDone;
  r->completionData = wait;
  int32_t queued = queueRequest(ac, r);
  if (queued != Thumb_Ok) {
    delete r;
    wait->abandon();
    return queued;
  }
  PlatformSemaphore_signal(ac->wakeSemaphore);
  // A page size has no deadline of its own, but one stuck behind a request the worker
  // can't finish, or behind a stop that doesn't end, never comes.
  StuckWorker stuck(0);
  uint32_t pageWidth = 0, pageHeight = 0;
  int32_t result = wait->wait(
      [ac, &stuck](uint64_t now) { return stuck.check(now, documentOverdue(ac, now, kDocumentGraceMs), ac->stop); },
      &pageWidth, &pageHeight);
  if (result == Thumb_Ok) {
    *width = pageWidth;
    *height = pageHeight;
  }
  return result;
}

int32_t documentConvert(alienContext* ac, const ThumbConversion& c) {
  if (!c.destination) return Thumb_Failed;
  if (c.dpi == 0 ? c.maxWidth > kMaxFitSize || c.maxHeight > kMaxFitSize : c.dpi > kMaxDpi) {
    return Thumb_Failed;
  }
  if (!pageFileExtension(c.formatIndex)) return Thumb_Failed;
  if (!ac || !ac->documentLoaded) return Thumb_BadHandle;
  if (hasQueuedRequestOfType(ac, REQUEST_CONVERT_PAGE)) return Thumb_Failed;
  uint32_t pageCount = ac->pageCount;
  if (pageCount == 0) return Thumb_Failed;
  uint32_t end = c.end >= pageCount ? pageCount - 1 : c.end;
  if (c.start > end) return Thumb_Failed;
  if (!AlienFile_exists(ac, c.destination) && createDirectoryPath(ac, c.destination) != 0) {
    return Thumb_Failed;
  }

  ThumbRequest* pages = makeConversionPages(c, c.start, end);
  if (!pages) return Thumb_Failed;
  int32_t queued = queueConversion(ac, pages);
  if (queued != Thumb_Ok) freeRequests(pages);
  PlatformSemaphore_signal(ac->wakeSemaphore);
  return queued;
}
