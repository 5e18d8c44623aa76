// The kit's events and errors: they finish the request in hand (load, page size or page
// image) or end the document's worker. The kit calls them on the document's worker or one
// of its kit threads, one at a time, so they take no lock.
#include <new>
#include <string>

#include "thumbnailer/alien-context.h"
#include "thumbnailer/assertion.h"
#include "thumbnailer/kit/document-kit.h"
#include "thumbnailer/page-output.h"
#include "thumbnailer/request-completion.h"
#include "thumbnailer/thumb-request.h"
#include "thumbnailer/thumb-result.h"
#include "thumbnailer/windows-alien/platform-time.h"

namespace {

ThumbRequest* currentOfType(alienContext* ac, uint32_t type) {
  ThumbRequest* r = ac->queueCurrent;
  return r && r->requestType == type ? r : nullptr;
}

// A load ends once the kit has reported the document loaded, its MIME type and its page
// count, in whatever order these come: with success when the document has a page, with
// failure when it has none (no later report would give it one). Reports that come after
// the load's time (a kit call that held the worker past it) time it out: a document its
// caller was told timed out never becomes loaded.
void completeLoadWhenReported(alienContext* ac) {
  ThumbRequest* load = currentOfType(ac, REQUEST_LOAD);
  if (!load || !load->loadedMark || !load->hasMime || !load->pageCountReported) return;
  if (expireCurrentRequest(ac, PlatformTime_tickCount64(), false)) return;
  completeCurrentRequest(ac, ac->pageCount >= 1 ? Thumb_Ok : Thumb_Failed, 1);
}

void takeDocumentInfo(alienContext* ac, const KitDocumentInfo* info) {
  ThumbRequest* load = currentOfType(ac, REQUEST_LOAD);
  if (!load || !info->mimeType) return;
  try {
    load->mimeCopy = info->mimeType;
    ac->mime = info->mimeType;
  } catch (const std::bad_alloc&) {
    completeCurrentRequest(ac, Thumb_Failed, 1);
    return;
  }
  load->hasMime = true;
  completeLoadWhenReported(ac);
}

void takePageSize(alienContext* ac, const KitPageSizeInfo* info) {
  ThumbRequest* r = currentOfType(ac, REQUEST_PAGE_SIZE);
  // An answer to another question is no answer to this one.
  if (!r || r->page != info->page || r->dpi != info->dpi) return;
  if (info->status != KitStatus_Success) {
    completeCurrentRequest(ac, Thumb_Failed, 1);
    return;
  }
  r->width = info->width;
  r->height = info->height;
  completeCurrentRequest(ac, Thumb_Ok, 1);
}

}  // namespace

int32_t thumbResultOfKitError(uint32_t kitError) {
  switch (kitError) {
    case KitError_Failed:
      return Thumb_KitFailed;
    case KitError_Unsupported:
      return Thumb_KitUnsupported;
    case KitError_NoMemory:
      return Thumb_KitNoMemory;
    default:
      return Thumb_Failed;
  }
}

void AlienError_report(alienContext* ac, uint32_t error, void* /*detail*/) {
  THUMB_ASSERT(ac != NULL);
  ThumbRequest* r = ac->queueCurrent;
  if (!r) return;
  // A failed page of a conversion leaves the conversion going, unless it was its last.
  int final = r->requestType == REQUEST_CONVERT_PAGE ? r->lastPage : 1;
  completeCurrentRequest(ac, thumbResultOfKitError(error), final);
}

void AlienEvent_fatal(alienContext* ac) {
  THUMB_ASSERT(ac != NULL);
  completeCurrentRequest(ac, Thumb_Failed, 1);
  ac->stop = 1;
}

void AlienEvent_notify(alienContext* ac, uint32_t event, void* information) {
  THUMB_ASSERT(ac != NULL);
  switch (event) {
    case KitEvent_Ready:
      ac->kitReady = 1;
      break;
    case KitEvent_Failed:
      completeCurrentRequest(ac, Thumb_Failed, 1);
      ac->stop = 1;
      break;
    case KitEvent_DocumentLoaded:
      if (ThumbRequest* load = currentOfType(ac, REQUEST_LOAD)) {
        load->loadedMark = true;
        completeLoadWhenReported(ac);
      }
      break;
    case KitEvent_ShutDown:
      ac->stop = 1;
      break;
    case KitEvent_DocumentInfo: {
      const KitDocumentInfo* info = static_cast<const KitDocumentInfo*>(information);
      THUMB_ASSERT(info != NULL);
      takeDocumentInfo(ac, info);
      break;
    }
    case KitEvent_ThumbnailReady:
      if (information && currentOfType(ac, REQUEST_CONVERT_PAGE)) {
        writeThumbnailResult(ac, static_cast<const KitThumbnailResult*>(information));
      }
      break;
    case KitEvent_PageSizeReady: {
      const KitPageSizeInfo* info = static_cast<const KitPageSizeInfo*>(information);
      THUMB_ASSERT(info != NULL);
      takePageSize(ac, info);
      break;
    }
    default:
      break;
  }
}

void AlienDocument_setPageCount(alienContext* ac, uint32_t /*reserved*/, int32_t pageCount) {
  THUMB_ASSERT(ac != NULL);
  // A negative count is no page at all.
  ac->pageCount = pageCount > 0 ? static_cast<uint32_t>(pageCount) : 0;
  if (ThumbRequest* load = currentOfType(ac, REQUEST_LOAD)) {
    load->pageCountReported = true;
    completeLoadWhenReported(ac);
  }
}
