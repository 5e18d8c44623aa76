#include "thumbnailer/document-worker.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "thumbnailer/alien-context.h"
#include "thumbnailer/request-completion.h"
#include "thumbnailer/request-queue.h"
#include "thumbnailer/thumb-request.h"
#include "thumbnailer/thumb-result.h"
#include "thumbnailer/windows-alien/platform-semaphore.h"
#include "thumbnailer/windows-alien/platform-thread.h"
#include "thumbnailer/windows-alien/platform-time.h"

namespace {

// Makes the worker's own cooperative record and starts the kit: false when any of it fails.
bool startKit(alienContext* ac) {
  if (PlatformThread_setValue(ac->contextKey, ac) != 0) return false;
  AlienThread* self = AlienThread_create(ac, nullptr, nullptr, 0);
  if (!self) return false;
  ac->mainThreadRecord = self;
  ac->currentThreadRecord = self;
  return KitApp_start(ac, nullptr, KitApp_getInitialiser(), KitThread_getModelInitialiser(), 1) == 1;
}

// Shuts the kit down, a half-started one too, and ends every cooperative thread it left.
void stopKit(alienContext* ac) {
  if (ac->kit) KitApp_shutdown(ac->kit);
  ac->kit = nullptr;
  AlienThread_destroyAll(ac);
  ac->mainThreadRecord = nullptr;
  ac->currentThreadRecord = nullptr;
}

// Once the kit is ready: hands it the document of the load, unless the load has ended.
void sendLoad(alienContext* ac) {
  ThumbRequest* load = ac->queueCurrent;
  if (!load || load->requestType != REQUEST_LOAD) return;
  KitLoadRecord document = {load->path.c_str(), nullptr, nullptr};
  if (KitApp_loadDocument(ac->kit, &document, 0, nullptr) != 1) completeCurrentRequest(ac, Thumb_Failed, 1);
}

// Takes the next request and sends it to the kit: false when the queue is empty.
bool sendNextRequest(alienContext* ac) {
  if (!popRequest(ac)) return false;
  ThumbRequest* r = ac->queueCurrent;
  int answer = 0;
  int final = 1;
  switch (r->requestType) {
    case REQUEST_CONVERT_PAGE:
      final = r->lastPage;
      answer = KitThumb_render(ac->kit, r->page, r->maxWidth, r->maxHeight, r->dpi, r->formatIndex,
                               r->renderFlag);
      break;
    case REQUEST_PAGE_SIZE:
      answer = KitThumb_pageSize(ac->kit, r->page, r->dpi);
      break;
    default:
      break;  // a document has one load, taken at its creation
  }
  // A refused request ends at once; one the kit answered during the call is gone already.
  if (answer != 1) completeCurrentRequest(ac, Thumb_Failed, final);
  return true;
}

// Sleeps until something may have changed: a wake-up (a new request, the stop) or the
// deadline of the request in hand.
void waitForWork(alienContext* ac) {
  if (ac->stop || ac->wakePending) return;
  if (ac->idle) {
    ac->idle = 0;
    PlatformSemaphore_wait(ac->wakeSemaphore);
    return;
  }
  // The kit answered its request during the call: take the next one at once.
  if (ac->kitReady && !ac->queueCurrent) return;
  uint64_t deadline = ac->queueCurrent ? ac->queueCurrent->nearestDeadline() : 0;
  if (!deadline) {
    PlatformSemaphore_wait(ac->wakeSemaphore);
    return;
  }
  uint64_t now = PlatformTime_tickCount64();
  if (now > deadline) return;
  // Just past the deadline, since a request times out once the tick count is beyond it.
  uint64_t wait = std::min<uint64_t>(deadline - now + 1, UINT32_MAX);
  PlatformSemaphore_timedWait(ac->wakeSemaphore, static_cast<uint32_t>(wait));
}

void serveRequests(alienContext* ac) {
  bool loadSent = false;
  while (!ac->stop) {
    if (ac->wakePending) {
      ac->wakePending = 0;
      KitApp_timerExpired(ac->kit, KitTimer_Id);
    }
    if (ac->kitReady && !loadSent && !ac->stop) {
      loadSent = true;
      sendLoad(ac);
    }
    expireCurrentRequest(ac, PlatformTime_tickCount64(), true);
    if (ac->kitReady && !ac->queueCurrent && !ac->stop) ac->idle = !sendNextRequest(ac);
    waitForWork(ac);
  }
}

}  // namespace

void documentWorker(void* context) {
  // The worker's reference to its document: everything the worker uses stays while it runs,
  // even once a close has stopped waiting for it.
  std::unique_ptr<std::shared_ptr<alienContext>> self(static_cast<std::shared_ptr<alienContext>*>(context));
  alienContext* ac = self->get();
  bool started = startKit(ac);
  if (started) serveRequests(ac);
  // The kit is gone before anyone hears of the end.
  stopKit(ac);
  if (!started) completeCurrentRequest(ac, Thumb_Failed, 1);
  completeAllClosed(ac);
  --documentWorkersRunning();
  PlatformSemaphore_signal(ac->workerEnded);
}

std::atomic<uint32_t>& documentWorkersRunning() {
  static std::atomic<uint32_t> running{0};
  return running;
}
