// The thumbnail server: the one process-wide table of open documents behind the module.
//
// Thumbnailer_initialise makes the server with a fixed number of document slots; each
// open takes the lowest free slot and answers a handle, and each later call brings the
// handle back and is checked against the table. A handle names its slot and the
// generation of the document in it, and generations are never reused in the process, so
// a handle of a closed document, or of an earlier server, is refused (Thumb_BadHandle)
// even once its slot holds another document.
//
// Any thread may call anything. Loads and conversions complete later, on the document's
// worker, through the caller's completion; Thumbnailer_getPageDimension blocks until the
// worker answers, and a close blocks until the document's worker has ended, but neither
// waits on a worker stuck inside a kit call: such a worker is left to end on its own.
// A call that races with the close of its document answers Thumb_BadHandle or
// Thumb_Closed. In the child of a fork the parent's server is gone as if ended, though
// nothing of it is touched (its workers don't live there): its handles answer
// Thumb_BadHandle, its close and shutdown do nothing, and a new server may start. The kit is the one linked into the program
// (thumbnailer/kit/document-kit.h).
#pragma once

#include <cstdint>

#include "thumbnailer/document.h"
#include "thumbnailer/thumb-request.h"
#include "thumbnailer/thumb-result.h"

// An open document; 0 is no document.
typedef uint64_t ThumbHandle;

// Makes the server: Thumb_Ok; Thumb_Failed when a server exists already (it stays as it
// is), for a slot count below 1, or when a resource is missing (no server is left).
int32_t Thumbnailer_initialise(int32_t slotCount);

// The fonts directory the kits of documents opened from now on are given ("/" appended
// unless there; null: none) and their font flags; only recorded here. Nothing without a
// server.
void Thumbnailer_setFonts(const char* path, uint32_t fontFlags);

// Closes every open document and ends the server, waiting for the workers together as
// long as one close waits (kDocumentCloseWaitMs). Nothing without a server.
void Thumbnailer_shutdown();

// Opens a document in the lowest free slot and starts loading it: Thumb_Ok with *handle
// set, and the completion will be called once with the load's result; otherwise *handle
// is 0 and the completion is never called: Thumb_NoFreeSlot (no slot free, or as many
// workers of the process still running, those that closes left in kit calls included, as
// the server has slots), or Thumb_Failed (no server, no path or handle, a resource
// missing). loadTimeoutMs runs from now; 0: none.
int32_t Thumbnailer_openDocument(const char* path, uint64_t loadTimeoutMs, ThumbLoadCompletion completion,
                                 void* completionData, ThumbHandle* handle);

// Closes a document: its slot is free at once, requests still waiting complete with
// Thumb_Closed, and the call returns when its worker has ended, or after
// kDocumentCloseWaitMs with the worker stuck in a kit call left to end on its own.
// Thumb_Ok; Thumb_BadHandle for a handle of no open document; Thumb_Failed for 0 or no
// server.
int32_t Thumbnailer_closeDocument(ThumbHandle handle);

// True while the handle names an open document of the running server.
bool Thumbnailer_isValidHandle(ThumbHandle handle);

// For a caller waiting on a load or a conversion of the document, at tick count now:
// Thumb_TimedOut when its worker is stuck in the kit, past the deadline of the request it
// holds by more than kDocumentGraceMs (documentOverdue); Thumb_Closed when the handle no
// longer names an open document; else Thumb_Ok.
int32_t Thumbnailer_checkWorker(ThumbHandle handle, uint64_t now);

// These answer Thumb_BadHandle, leaving the outputs untouched, for a handle of no open
// document; otherwise as documentPageCount, documentPageDimension and documentConvert
// (document.h).
int32_t Thumbnailer_getPageCount(ThumbHandle handle, uint32_t* count);
int32_t Thumbnailer_getPageDimension(ThumbHandle handle, uint32_t page, uint32_t dpi, uint32_t* width,
                                     uint32_t* height);
int32_t Thumbnailer_convert(ThumbHandle handle, const ThumbConversion& conversion);
