// How the request in hand ends: completed with a result (by the worker or by a kit
// event), timed out, or closed with the document.
//
// Called on the document's worker or one of its kit threads only, one at a time; each
// calls the completion without holding queueMutex. Every request is completed exactly
// once, and every conversion gets exactly one completion with final 1.
#pragma once

#include <cstdint>

#include "thumbnailer/kit/document-kit.h"

// Completes the current request, if any, and frees it. final matters for conversion
// pages only: with 1 the conversion's queued pages are dropped, since it has ended. A
// load completing with Thumb_Ok marks the document loaded before its completion runs.
void completeCurrentRequest(alienContext* ac, int32_t result, int final);

// When a deadline of the current request has passed at tick count now, completes it with
// Thumb_TimedOut and answers true. The total deadline ends the conversion; a page
// deadline ends the page only (the next page is served). With cancelKit the kit is told
// to stop rendering a timed-out page.
bool expireCurrentRequest(alienContext* ac, uint64_t now, bool cancelKit);

// The worker's end: stops the queue, then completes the current request and every queued
// one with Thumb_Closed, each conversion once, with final 1.
void completeAllClosed(alienContext* ac);
