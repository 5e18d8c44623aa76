/*
 * Keeps a document's pending requests as a linked chain from queueHead to queueTail, and every
 * change is made under queueMutex. Callers append single requests or whole conversions. The worker
 * moves the head into queueCurrent, which it alone touches afterwards. closeQueue sets stop under
 * the same lock the appenders check, so a request is either queued before the close and handed
 * over, or refused.
 */
#include "thumbnailer/request-queue.h"

#include "thumbnailer/alien-context.h"
#include "thumbnailer/assertion.h"
#include "thumbnailer/mutex-guard.h"
#include "thumbnailer/thumb-request.h"
#include "thumbnailer/thumb-result.h"
#include "thumbnailer/windows-alien/platform-time.h"

namespace {

// REQUIRES: queueMutex held.
void appendChain(alienContext* ac, ThumbRequest* first) {
  // A conversion chain may hold several pages, so the tail must become its real end, not first.
  ThumbRequest* last = first;
  while (last->next) last = last->next;
  if (ac->queueTail) {
    ac->queueTail->next = first;
  } else {
    ac->queueHead = first;
  }
  ac->queueTail = last;
}

// REQUIRES: queueMutex held.
bool queuedRequestOfType(const alienContext* ac, uint32_t type) {
  for (const ThumbRequest* r = ac->queueHead; r; r = r->next) {
    if (r->requestType == type) return true;
  }
  return false;
}

}  // namespace

int32_t queueRequest(alienContext* ac, ThumbRequest* request) {
  THUMB_ASSERT(request != NULL);
  MutexGuard lock(ac->queueMutex);
  if (ac->stop) return Thumb_Closed;
  request->id = ac->nextRequestId++;
  request->next = nullptr;
  appendChain(ac, request);
  return Thumb_Ok;
}

int32_t queueConversion(alienContext* ac, ThumbRequest* pages) {
  THUMB_ASSERT(pages != NULL);
  MutexGuard lock(ac->queueMutex);
  if (ac->stop) return Thumb_Closed;
  // This check runs under the same lock as the append, so two callers cannot both find no waiting
  // conversion and both queue one.
  if (queuedRequestOfType(ac, REQUEST_CONVERT_PAGE)) return Thumb_Failed;
  uint32_t id = ac->nextRequestId++;
  // All pages share one id, and the completion code uses that id to find and drop a conversion's
  // remaining pages.
  for (ThumbRequest* page = pages; page; page = page->next) page->id = id;
  appendChain(ac, pages);
  return Thumb_Ok;
}

bool hasQueuedRequestOfType(alienContext* ac, uint32_t type) {
  MutexGuard lock(ac->queueMutex);
  return queuedRequestOfType(ac, type);
}

bool popRequest(alienContext* ac) {
  THUMB_ASSERT(ac->queueCurrent == NULL);
  ThumbRequest* request;
  {
    MutexGuard lock(ac->queueMutex);
    request = ac->queueHead;
    if (!request) return false;
    ac->queueHead = request->next;
    if (!ac->queueHead) ac->queueTail = nullptr;
  }
  request->next = nullptr;
  // The page deadline starts when the request is taken, not when it is queued: a timeout of 2000
  // taken at tick 50000 gives 52000. A zero timeout leaves pageDeadline unchanged.
  if (request->pageTimeoutMs) request->pageDeadline = PlatformTime_tickCount64() + request->pageTimeoutMs;
  ac->queueCurrent = request;
  ac->handDeadline = request->nearestDeadline();
  return true;
}

void dropRequestsWithId(alienContext* ac, uint32_t id) {
  ThumbRequest* dropped = nullptr;
  {
    MutexGuard lock(ac->queueMutex);
    ThumbRequest** link = &ac->queueHead;
    // The tail is rebuilt as the last kept request. If every request is dropped it stays null,
    // matching the now empty head.
    ac->queueTail = nullptr;
    while (ThumbRequest* r = *link) {
      if (r->id == id) {
        *link = r->next;
        r->next = dropped;
        dropped = r;
      } else {
        ac->queueTail = r;
        link = &r->next;
      }
    }
  }
  // The dropped requests are freed outside the lock. The chain is in reverse queue order, which
  // does not matter for freeing.
  freeRequests(dropped);
}

ThumbRequest* closeQueue(alienContext* ac) {
  MutexGuard lock(ac->queueMutex);
  ac->stop = 1;
  ThumbRequest* queued = ac->queueHead;
  ac->queueHead = ac->queueTail = nullptr;
  return queued;
}

void freeRequests(ThumbRequest* chain) {
  while (chain) {
    // next is read before the delete, because the delete frees the node that holds it.
    ThumbRequest* next = chain->next;
    delete chain;
    chain = next;
  }
}
