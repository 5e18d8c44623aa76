// The request queue of one document: first in, first out, guarded by the document's
// queueMutex.
//
// Callers' threads append (queueRequest, queueConversion); only the document's worker
// takes requests (popRequest) and drops them. Each operation holds queueMutex while it
// touches the queue and calls no completion. Once the worker has stopped (closeQueue),
// the queue refuses every new request with Thumb_Closed, so no request is left behind
// without its completion.
#pragma once

#include <cstdint>

#include "thumbnailer/kit/document-kit.h"

struct ThumbRequest;

// Appends one request and gives it the next request id. Thumb_Ok, or Thumb_Closed when
// the document is stopping (the request stays the caller's).
int32_t queueRequest(alienContext* ac, ThumbRequest* request);

// Appends the pages of one conversion (chained through next), all under one new request
// id. Thumb_Ok; Thumb_Failed while pages of another conversion wait in the queue (the one
// being served does not count); Thumb_Closed when the document is stopping. On failure
// nothing is queued and the pages stay the caller's.
int32_t queueConversion(alienContext* ac, ThumbRequest* pages);

// True when a request of that type (ThumbRequestType) waits in the queue; the current
// request does not count.
bool hasQueuedRequestOfType(alienContext* ac, uint32_t type);

// Takes the head as the current request (alienContext::queueCurrent), starts its page
// deadline and publishes the request's nearest deadline (alienContext::handDeadline);
// false when the queue is empty. REQUIRES: no current request.
bool popRequest(alienContext* ac);

// Frees every queued request of that id.
void dropRequestsWithId(alienContext* ac, uint32_t id);

// Stops the document (alienContext::stop) and hands over what the queue holds; from now
// on it refuses every request.
ThumbRequest* closeQueue(alienContext* ac);

// Frees a chain of requests linked through next.
void freeRequests(ThumbRequest* chain);
