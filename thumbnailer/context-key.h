// The process-wide copy of the server's context key: the thread-local slot in which every
// thread working for a document (its worker and its kit threads) keeps that document's
// alienContext, so the kit callbacks that get no context argument find their document.
//
// The server sets the key when it starts and clears it when it ends; any thread may read.
#pragma once

#include "thumbnailer/kit/document-kit.h"
#include "thumbnailer/windows-alien/platform-thread.h"

void setContextKey(PlatformThreadKey key);
// Forgets the key, unless another server has stored its own meanwhile.
void clearContextKey(PlatformThreadKey key);

// The document the calling thread works for; null on a thread that works for none, or
// while no server runs.
alienContext* contextOfCallingThread();
