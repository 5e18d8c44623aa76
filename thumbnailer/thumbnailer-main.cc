#include "thumbnailer/thumbnailer-main.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "thumbnailer/alien-context.h"
#include "thumbnailer/context-key.h"
#include "thumbnailer/document-worker.h"
#include "thumbnailer/mutex-guard.h"
#include "thumbnailer/windows-alien/platform-mutex.h"
#include "thumbnailer/windows-alien/platform-thread.h"
#include "thumbnailer/windows-alien/platform-time.h"

namespace {

struct DocumentSlot {
  uint32_t generation = 0;  // of the document in it; 0: empty
  std::shared_ptr<alienContext> document;
};

// The server record. Its slots and fonts are guarded by its mutex; the rest is fixed
// while it exists.
struct ThumbnailServer {
  PlatformMutex* mutex = nullptr;
  PlatformThreadKey contextKey = 0;  // the process's (context-key.h)
  std::vector<DocumentSlot> slots;  // REQUIRES: mutex held
  bool closing = false;             // REQUIRES: mutex held; no more opens
  std::string fontsDirectory;       // REQUIRES: mutex held; ends in "/"; empty: none
  uint32_t fontFlags = 0;           // REQUIRES: mutex held

  ~ThumbnailServer() { PlatformMutex_destroy(mutex); }
};

// Serialises starts and shutdowns.
std::mutex lifecycleMutex;

// The process's server; every call holds it while it works, so a shutdown never pulls
// the record from under a call.
std::mutex serverPointerMutex;
std::shared_ptr<ThumbnailServer> theServer;  // REQUIRES: serverPointerMutex held

// Generations of the process, never reused (0: they are spent).
std::atomic<uint32_t> nextGeneration{1};

// In the child of a fork only the forking thread lives on: the workers of the parent's
// documents are gone, and a lock another thread held stays held. The child forgets the
// parent's server without touching anything of it (no destructor runs, nothing is
// unlocked, closed or freed): its handles are then refused as those of an ended server,
// and a new server may start. The two locks here are made anew for the same reason.
void forgetServerInChild() {
  new (&theServer) std::shared_ptr<ThumbnailServer>();
  new (&serverPointerMutex) std::mutex();
  new (&lifecycleMutex) std::mutex();
  documentWorkersRunning() = 0;
}

// Registers forgetServerInChild once, before the first server.
bool watchForks() {
  static const bool watching = PlatformThread_onForkChild(forgetServerInChild) == 0;
  return watching;
}

std::shared_ptr<ThumbnailServer> currentServer() {
  std::lock_guard<std::mutex> lock(serverPointerMutex);
  return theServer;
}

uint32_t takeGeneration() {
  uint32_t generation = nextGeneration.load();
  do {
    if (generation == 0) return 0;
  } while (!nextGeneration.compare_exchange_weak(generation, generation + 1));
  return generation;
}

ThumbHandle handleOf(uint32_t slot, uint32_t generation) {
  return static_cast<ThumbHandle>(generation) << 32 | slot;
}

// REQUIRES: the server's mutex held. The slot of the handle's document; null when none.
DocumentSlot* slotOf(ThumbnailServer* server, ThumbHandle handle) {
  uint32_t slot = static_cast<uint32_t>(handle);
  uint32_t generation = static_cast<uint32_t>(handle >> 32);
  if (generation == 0 || slot >= server->slots.size()) return nullptr;
  DocumentSlot* s = &server->slots[slot];
  return s->generation == generation && s->document ? s : nullptr;
}

// The handle's document, held for the length of one call; null when none.
std::shared_ptr<alienContext> findDocument(ThumbHandle handle) {
  std::shared_ptr<ThumbnailServer> server = currentServer();
  if (!server) return nullptr;
  MutexGuard lock(server->mutex);
  DocumentSlot* slot = slotOf(server.get(), handle);
  return slot ? slot->document : nullptr;
}

std::shared_ptr<ThumbnailServer> makeServer(int32_t slotCount) {
  std::shared_ptr<ThumbnailServer> server(new (std::nothrow) ThumbnailServer);
  if (!server) return nullptr;
  try {
    server->slots.resize(static_cast<size_t>(slotCount));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (PlatformMutex_create(&server->mutex) != 0) return nullptr;
  if (processContextKey(&server->contextKey) != 0) return nullptr;
  return server;
}

}  // namespace

int32_t Thumbnailer_initialise(int32_t slotCount) {
  if (slotCount < 1 || !watchForks()) return Thumb_Failed;
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
  if (currentServer()) return Thumb_Failed;
  std::shared_ptr<ThumbnailServer> server = makeServer(slotCount);
  if (!server) return Thumb_Failed;
  std::lock_guard<std::mutex> lock(serverPointerMutex);
  theServer = std::move(server);
  return Thumb_Ok;
}

void Thumbnailer_setFonts(const char* path, uint32_t fontFlags) {
  std::shared_ptr<ThumbnailServer> server = currentServer();
  if (!server) return;
  std::string directory;
  try {
    if (path) {
      directory = path;
      if (directory.empty() || directory.back() != '/') directory += '/';
    }
  } catch (const std::bad_alloc&) {
    directory.clear();  // no copy: no fonts directory
  }
  MutexGuard lock(server->mutex);
  server->fontFlags = fontFlags;
  server->fontsDirectory.swap(directory);
}

void Thumbnailer_shutdown() {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
  std::shared_ptr<ThumbnailServer> server;
  {
    std::lock_guard<std::mutex> lock(serverPointerMutex);
    server.swap(theServer);
  }
  if (!server) return;
  std::vector<DocumentSlot> slots;
  {
    MutexGuard lock(server->mutex);
    server->closing = true;
    slots.swap(server->slots);
  }
  // Every worker is told first and all are waited for together, so a shutdown waits as
  // long as one close, however many documents are stuck in their kits.
  for (DocumentSlot& slot : slots) stopDocument(slot.document.get());
  uint64_t deadline = PlatformTime_tickCount64() + kDocumentCloseWaitMs;
  for (DocumentSlot& slot : slots) {
    if (slot.document) destroyDocument(slot.document.get(), deadline);
  }
}

int32_t Thumbnailer_openDocument(const char* path, uint64_t loadTimeoutMs, ThumbLoadCompletion completion,
                                 void* completionData, ThumbHandle* handle) {
  if (!handle) return Thumb_Failed;
  *handle = 0;
  std::shared_ptr<ThumbnailServer> server = currentServer();
  if (!server || !path) return Thumb_Failed;
  MutexGuard lock(server->mutex);
  if (server->closing) return Thumb_Failed;
  uint32_t free = 0;
  while (free < server->slots.size() && server->slots[free].document) ++free;
  // Workers that closes or an earlier server left inside kit calls take slots until they
  // end, so the work the process leaves behind never outgrows the table.
  if (free == server->slots.size() || documentWorkersRunning() >= server->slots.size()) {
    return Thumb_NoFreeSlot;
  }
  uint32_t generation = takeGeneration();
  if (generation == 0) return Thumb_Failed;

  DocumentSettings settings;
  settings.contextKey = server->contextKey;
  settings.fontFlags = server->fontFlags;
  std::shared_ptr<alienContext> document;
  try {
    settings.fontsDirectory = server->fontsDirectory;
  } catch (const std::bad_alloc&) {
    return Thumb_Failed;
  }
  int32_t created = createDocument(settings, path, loadTimeoutMs, completion, completionData, &document);
  if (created != Thumb_Ok) return created;
  server->slots[free].generation = generation;
  server->slots[free].document = std::move(document);
  *handle = handleOf(free, generation);
  return Thumb_Ok;
}

int32_t Thumbnailer_closeDocument(ThumbHandle handle) {
  std::shared_ptr<ThumbnailServer> server = currentServer();
  if (!server || handle == 0) return Thumb_Failed;
  std::shared_ptr<alienContext> document;
  {
    MutexGuard lock(server->mutex);
    DocumentSlot* slot = slotOf(server.get(), handle);
    if (!slot) return Thumb_BadHandle;
    document.swap(slot->document);
    slot->generation = 0;
  }
  // Waited for outside the table, so the other documents' calls go on meanwhile.
  return destroyDocument(document.get());
}

bool Thumbnailer_isValidHandle(ThumbHandle handle) { return findDocument(handle) != nullptr; }

int32_t Thumbnailer_checkWorker(ThumbHandle handle, uint64_t now) {
  std::shared_ptr<alienContext> document = findDocument(handle);
  if (!document) return Thumb_Closed;
  return documentOverdue(document.get(), now, kDocumentGraceMs) ? Thumb_TimedOut : Thumb_Ok;
}

int32_t Thumbnailer_getPageCount(ThumbHandle handle, uint32_t* count) {
  std::shared_ptr<alienContext> document = findDocument(handle);
  return document ? documentPageCount(document.get(), count) : Thumb_BadHandle;
}

int32_t Thumbnailer_getPageDimension(ThumbHandle handle, uint32_t page, uint32_t dpi, uint32_t* width,
                                     uint32_t* height) {
  std::shared_ptr<alienContext> document = findDocument(handle);
  return document ? documentPageDimension(document.get(), page, dpi, width, height) : Thumb_BadHandle;
}

int32_t Thumbnailer_convert(ThumbHandle handle, const ThumbConversion& conversion) {
  std::shared_ptr<alienContext> document = findDocument(handle);
  return document ? documentConvert(document.get(), conversion) : Thumb_BadHandle;
}
