#include "thumbnailer/document.h"

#include <string.h>
#include <strings.h>

#include <new>

#include "thumbnailer/alien-context.h"
#include "thumbnailer/assertion.h"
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

// The shared document's deleter: what the document holds once its worker has ended.
void releaseDocument(alienContext* ac) {
  if (ac->workerThread) destroyDocument(ac);
  freeRequests(ac->queueHead);
  delete ac->queueCurrent;
  AlienFile_closeAll(ac);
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
  if (!ac->wakeSemaphore) return Thumb_Failed;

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

  if (PlatformThread_create(&ac->workerThread, documentWorker, ac.get()) != 0) return Thumb_Failed;
  *document = std::move(ac);
  return Thumb_Ok;
}

// What a caller of documentPageDimension waits on; it lives in the caller's frame.
struct DimensionWait {
  PlatformSemaphore* done = nullptr;
  int32_t result = Thumb_Failed;
  uint32_t width = 0;
  uint32_t height = 0;
};

void onDimensionDone(alienContext* /*ac*/, void* data, int32_t result, uint32_t /*page*/, uint32_t /*dpi*/,
                     uint32_t width, uint32_t height) {
  THUMB_ASSERT(data != NULL);
  DimensionWait* wait = static_cast<DimensionWait*>(data);
  wait->result = result;
  wait->width = width;
  wait->height = height;
  // The caller may return as soon as this lands: nothing of wait is touched after it.
  PlatformSemaphore_signal(wait->done);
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

int32_t destroyDocument(alienContext* ac) {
  if (!ac) return Thumb_BadHandle;
  ac->stop = 1;
  PlatformSemaphore_signal(ac->wakeSemaphore);
  if (ac->workerThread) {
    PlatformThread_join(ac->workerThread);
    ac->workerThread = nullptr;
  }
  return Thumb_Ok;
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

  DimensionWait wait;
  wait.done = PlatformSemaphore_create();
  if (!wait.done) return Thumb_Failed;
  ThumbRequest* r = new (std::nothrow) ThumbRequest;
  int32_t queued = Thumb_Failed;
  if (r) {
    r->requestType = REQUEST_PAGE_SIZE;
    r->page = page;
    r->dpi = dpi;
    r->sizeCompletion = onDimensionDone;
    r->completionData = &wait;
    queued = queueRequest(ac, r);
    if (queued != Thumb_Ok) delete r;
  }
  if (queued == Thumb_Ok) {
    PlatformSemaphore_signal(ac->wakeSemaphore);
    PlatformSemaphore_wait(wait.done);
  }
  PlatformSemaphore_destroy(wait.done);
  if (queued != Thumb_Ok) return queued;
  if (wait.result == Thumb_Ok) {
    *width = wait.width;
    *height = wait.height;
  }
  return wait.result;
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
