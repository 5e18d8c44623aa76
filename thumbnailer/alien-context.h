// alienContext: one open document of the thumbnailer: its kit instance, its worker and
// cooperative threads, its request queue and its file descriptors.
//
// The thumbnail server makes one per open document and hands it to the kit, to which it
// is opaque (thumbnailer/kit/document-kit.h). Made zeroed: value-initialise it
// (new alienContext()).
//
// Threads: the caller's thread queues requests under queueMutex and signals
// wakeSemaphore; everything else belongs to the document's worker and its cooperative kit
// threads, of which one runs at a time, so the host callbacks touch it without a lock.
// stop, documentLoaded, pageCount and handDeadline are written on one side and read on
// the other, so they are atomic. The worker holds a reference to the document (see
// document.h) until it has ended, so a worker left inside a kit call by a close never
// finds its context gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "thumbnailer/kit/document-kit.h"
#include "thumbnailer/windows-alien/alien-file.h"
#include "thumbnailer/windows-alien/platform-thread.h"

struct PlatformMutex;
struct PlatformSemaphore;
struct ThumbRequest;  // the worker's requests, defined by the server core

struct alienContext {
  KitInstance* kit = nullptr;                  // set by the kit through AlienContext_setKit
  PlatformThread* workerThread = nullptr;
  AlienThread* mainThreadRecord = nullptr;     // the worker's cooperative record
  AlienThread* currentThreadRecord = nullptr;  // the record that runs; null: the worker
  AlienThread* threadList = nullptr;           // every cooperative record, newest first
  PlatformThreadKey contextKey = 0;            // copy of the server's context key
  std::string fontsDirectory;                  // empty: none
  uint32_t fontFlags = 0;
  std::atomic<uint32_t> pageCount{0};
  std::string mime;                            // empty: none reported
  uint32_t kitBytes = 0;                       // held by the kit from the host allocator
  uint8_t singlePageLoad = 0;
  uint8_t kitReady = 0;
  std::atomic<uint8_t> stop{0};
  uint8_t wakePending = 0;
  uint8_t idle = 0;
  std::atomic<uint8_t> documentLoaded{0};
  PlatformSemaphore* wakeSemaphore = nullptr;
  PlatformSemaphore* workerEnded = nullptr;    // signalled once, as the worker's last act
  // The nearest deadline of the request in hand (tick count, 64-bit ms); 0: none, or
  // nothing in hand. Past it the worker ends the request, unless a kit call holds it.
  std::atomic<uint64_t> handDeadline{0};
  uint32_t nextRequestId = 0;
  PlatformMutex* queueMutex = nullptr;
  ThumbRequest* queueHead = nullptr;           // REQUIRES: queueMutex held
  ThumbRequest* queueTail = nullptr;           // REQUIRES: queueMutex held
  ThumbRequest* queueCurrent = nullptr;        // the worker's alone
  std::unique_ptr<AlienFdEntry[]> alienFd;     // the kit's open files (alien-file)
  int32_t alienFdLength = 0;
};
