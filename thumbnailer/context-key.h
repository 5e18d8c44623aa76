// The process's context key: the thread-local slot in which every thread working for a
// document (its worker and its kit threads) keeps that document's alienContext, so the
// kit callbacks that get no context argument find their document.
//
// One key serves every server of the process and lives as long as the process: a worker
// left to end on its own after its server has gone (a kit call that would not return)
// still finds its document through it. Any thread may call these.
#pragma once

#include "thumbnailer/kit/document-kit.h"
#include "thumbnailer/windows-alien/platform-thread.h"

// The key, made at the first call: 0, or -1 when the system has no slot left.
int processContextKey(PlatformThreadKey* key);

// The document the calling thread works for; null on a thread that works for none.
alienContext* contextOfCallingThread();
