// The worker thread of one document: it starts the document's kit instance, serves the
// request queue one request at a time, enforces the deadlines, and when the document
// stops shuts the kit down and completes whatever still waits with Thumb_Closed.
//
// Started by createDocument with a reference to the document of its own, which it lets go
// of as it ends, and joined by destroyDocument, or left to end on its own when a kit call
// doesn't return. The worker and the kit's cooperative threads run one at a time, so
// everything of the document but the queue itself (queueMutex) and the stop, loaded and
// page-count flags (atomic) is theirs without a lock.
//
// The worker sleeps whenever the kit can't be doing anything: the kit works only inside
// a call from the worker, so with no timer due and the request in hand sent off, only a
// deadline, a new request or the stop can change anything, and each of these wakes it.
#pragma once

#include <atomic>
#include <cstdint>

// The workers of the process that have not ended, whatever server or close let go of
// them: counted up before a worker's thread starts (down again when it can't start), and
// down by the worker before it signals its end. Abandoned work counts against the slots of
// the server (thumbnailer-main.h).
std::atomic<uint32_t>& documentWorkersRunning();

// The worker thread's body; context is a new std::shared_ptr<alienContext>, which the
// worker deletes. Its last acts are to count itself out of documentWorkersRunning and to
// signal alienContext::workerEnded.
void documentWorker(void* context);
