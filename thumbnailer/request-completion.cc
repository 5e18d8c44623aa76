/*
 * Ends the document's current request and passes its result to the caller's callback, which is
 * chosen by request type. completeCurrentRequest detaches the request before calling out, then
 * frees it. expireCurrentRequest and completeAllClosed both end requests through it.
 * completeAllClosed empties the queue with closeQueue first, so the dropRequestsWithId that a
 * final conversion page sets off finds nothing, and the queued chain is completed here instead.
 */
#include "thumbnailer/request-completion.h"

#include <algorithm>
#include <vector>

#include "thumbnailer/alien-context.h"
#include "thumbnailer/request-queue.h"
#include "thumbnailer/thumb-request.h"
#include "thumbnailer/thumb-result.h"

namespace {

void callCompletion(alienContext* ac, const ThumbRequest* r, int32_t result, int final) {
  switch (r->requestType) {
    case REQUEST_LOAD:
      if (r->loadCompletion) {
        r->loadCompletion(ac, r->completionData, result, r->hasMime ? r->mimeCopy.c_str() : nullptr);
      }
      break;
    case REQUEST_CONVERT_PAGE:
      if (r->pageCompletion) {
        r->pageCompletion(ac, r->completionData, result, r->page,
                          result == Thumb_Ok ? r->fileName.c_str() : nullptr, final);
      }
      break;
    case REQUEST_PAGE_SIZE:
      if (r->sizeCompletion) {
        r->sizeCompletion(ac, r->completionData, result, r->page, r->dpi, r->width, r->height);
      }
      break;
  }
}

// A deadline of 0 means none, and the test is strict: deadline 1000 has not passed at now 1000 but
// has at 1001.
bool passed(uint64_t deadline, uint64_t now) { return deadline != 0 && now > deadline; }

}  // namespace

void completeCurrentRequest(alienContext* ac, int32_t result, int final) {
  ThumbRequest* r = ac->queueCurrent;
  if (!r) return;
  // Detached first: whatever the completion sets off finds no request in hand.
  ac->queueCurrent = nullptr;
  ac->handDeadline = 0;
  if (r->requestType == REQUEST_LOAD && result == Thumb_Ok) ac->documentLoaded = 1;
  // final 1 ends the conversion, so pages still waiting under its id are freed without
  // completions.
  if (r->requestType == REQUEST_CONVERT_PAGE && final) dropRequestsWithId(ac, r->id);
  callCompletion(ac, r, result, final);
  delete r;
}

bool expireCurrentRequest(alienContext* ac, uint64_t now, bool cancelKit) {
  ThumbRequest* r = ac->queueCurrent;
  if (!r) return false;
  bool page = r->requestType == REQUEST_CONVERT_PAGE;
  // The total deadline is checked first and always ends the whole conversion with final 1.
  if (passed(r->totalDeadline, now)) {
    if (page && cancelKit) KitThumb_cancel(ac->kit);
    completeCurrentRequest(ac, Thumb_TimedOut, 1);
    return true;
  }
  if (passed(r->pageDeadline, now)) {
    if (page && cancelKit) KitThumb_cancel(ac->kit);
    // A timed-out conversion page passes lastPage as final, so the conversion goes on with its
    // next page unless this page was the last.
    completeCurrentRequest(ac, Thumb_TimedOut, page ? r->lastPage : 1);
    return true;
  }
  return false;
}

void completeAllClosed(alienContext* ac) {
  ThumbRequest* queued = closeQueue(ac);
  std::vector<uint32_t> endedConversions;
  // The id is kept before completeCurrentRequest frees the request, so that conversion's queued
  // pages get no second completion.
  if (ac->queueCurrent && ac->queueCurrent->requestType == REQUEST_CONVERT_PAGE) {
    endedConversions.push_back(ac->queueCurrent->id);
  }
  completeCurrentRequest(ac, Thumb_Closed, 1);
  while (queued) {
    ThumbRequest* r = queued;
    queued = r->next;
    r->next = nullptr;
    bool page = r->requestType == REQUEST_CONVERT_PAGE;
    bool ended = page && std::find(endedConversions.begin(), endedConversions.end(), r->id) !=
                             endedConversions.end();
    if (!ended) {
      // Only the first queued page of each conversion is completed and later pages of that id are
      // freed silently: with current id 7 and queued pages of ids 7 and 9, ids 7 and 9 each get
      // one completion.
      if (page) endedConversions.push_back(r->id);
      callCompletion(ac, r, Thumb_Closed, 1);
    }
    delete r;
  }
}
