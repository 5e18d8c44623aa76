#include "render_engine.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>

namespace pagekit {

// What the kit and one engine thread share.
struct RenderEngine::Queue {
  explicit Queue(DocumentBytes documentBytes) : bytes(documentBytes) {}

  const DocumentBytes bytes;
  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<EngineJob> next;    // REQUIRES: mutex held
  std::shared_ptr<EngineJob> inHand;  // the job the thread runs; REQUIRES: mutex held
  bool inHandWindingDown = false;     // inHand was cancelled as it ran; REQUIRES: mutex held
  bool ending = false;                // REQUIRES: mutex held
  // The thread runs and may hold its document. Set by start() before the thread exists,
  // then REQUIRES: mutex held.
  bool threadRuns = false;
};

namespace {

using Queue = RenderEngine::Queue;

// REQUIRES: queue->mutex held. Cancels what the queue holds: true when that stopped a
// parse or render that runs, which now winds down.
bool cancelQueued(Queue* queue) {
  if (queue->next) queue->next->cancel();
  std::shared_ptr<EngineJob>& inHand = queue->inHand;
  bool stopsWork = inHand && !inHand->cancelled();
  if (inHand) inHand->cancel();
  if (stopsWork) queue->inHandWindingDown = true;
  return stopsWork;
}

// The engine threads that run, and the cancelled parses and renders that wind down. Made
// when the first engine starts, so after Poppler's own globals, it is destroyed before
// them at exit: it then cancels what every engine still there holds and waits for the
// threads to end, so none renders on while Poppler is torn down.
//
// Lock order: a queue's mutex is never held while this one is taken, but by the
// destructor, which takes this one first.
class LiveEngines {
 public:
  LiveEngines() { pthread_atfork(nullptr, nullptr, forgetInChild); }
  ~LiveEngines() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (Queue* queue : queues_) {
      std::lock_guard<std::mutex> queueLock(queue->mutex);
      queue->ending = true;
      cancelQueued(queue);
      queue->changed.notify_all();
    }
    roomChanged_.notify_all();
    noneRunning_.wait(lock, [this] { return queues_.empty(); });
  }
  void enter(Queue* queue) {
    std::lock_guard<std::mutex> lock(mutex_);
    queues_.insert(queue);
  }
  void leave(Queue* queue) {
    std::lock_guard<std::mutex> lock(mutex_);
    queues_.erase(queue);
    if (queues_.empty()) noneRunning_.notify_all();
  }
  int running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(queues_.size());
  }

  // A cancelled job began or ended winding down (the two may come in either order).
  void windingDown(int change) {
    std::lock_guard<std::mutex> lock(mutex_);
    windingDown_ += change;
    roomChanged_.notify_all();
  }
  int windingDown() {
    std::lock_guard<std::mutex> lock(mutex_);
    return windingDown_;
  }
  // Wakes jobs waiting for room: one of them may have been cancelled.
  void wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    roomChanged_.notify_all();
  }
  // Waits until a new job may start: fewer than kMaxWindingDown jobs wind down, or the
  // job itself was cancelled.
  void awaitRoom(const EngineJob& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    roomChanged_.wait(lock, [this, &job] {
      return windingDown_ < RenderEngine::kMaxWindingDown || job.cancelled();
    });
  }

 private:
  // In the child of a fork no engine thread lives on, and one may have held the lock: the
  // child starts afresh, leaving the parent's engines untouched (their kits, in documents
  // the child never touches either, never end them), so its exit waits for none of them.
  static void forgetInChild();

  std::mutex mutex_;
  std::condition_variable noneRunning_;
  std::condition_variable roomChanged_;
  std::unordered_set<Queue*> queues_;  // REQUIRES: mutex_ held
  int windingDown_ = 0;                // REQUIRES: mutex_ held
};

LiveEngines& liveEngines() {
  static LiveEngines live;
  return live;
}

void LiveEngines::forgetInChild() {
  LiveEngines& live = liveEngines();
  new (&live.mutex_) std::mutex();
  new (&live.noneRunning_) std::condition_variable();
  new (&live.roomChanged_) std::condition_variable();
  new (&live.queues_) std::unordered_set<Queue*>();
  live.windingDown_ = 0;
}

JobOutcome outcomeOf(PdfDocument::Status status) {
  switch (status) {
    case PdfDocument::Status::kNotPdf: return JobOutcome::kNotPdf;
    case PdfDocument::Status::kLocked: return JobOutcome::kLocked;
    case PdfDocument::Status::kNoPages: return JobOutcome::kNoPages;
    case PdfDocument::Status::kTooLarge: return JobOutcome::kNoMemory;
    case PdfDocument::Status::kStopped: return JobOutcome::kCancelled;
    default: return JobOutcome::kDamaged;
  }
}

JobOutcome renderPage(const PdfDocument& document, EngineJob* job) {
  PageBitmap bitmap;
  switch (document.render(job->page(), job->plan(), job->cancelFlag(), &bitmap)) {
    case PdfDocument::Render::kStopped: return JobOutcome::kCancelled;
    case PdfDocument::Render::kFailed: return JobOutcome::kRenderFailed;
    case PdfDocument::Render::kOk: break;
  }
  // The bitmap is made; encoding it for nobody is not.
  if (job->cancelled()) return JobOutcome::kCancelled;
  switch (encodePng(bitmap.view(), job->plan().resolution, job->mutablePng())) {
    case PngStatus::kOk: return JobOutcome::kOk;
    case PngStatus::kNoMemory: return JobOutcome::kNoMemory;
    default: return JobOutcome::kRenderFailed;
  }
}

// The job's answer, on the engine's own document (opened by the first job, and again by
// the job after one whose stop spoiled it).
JobOutcome runJob(DocumentBytes bytes, std::unique_ptr<PdfDocument>* document, EngineJob* job) {
  if (job->cancelled()) return JobOutcome::kCancelled;
  if (!*document) {
    PdfDocument::Status status;
    *document = PdfDocument::open(bytes, &status, job->cancelFlag());
    if (!*document) return outcomeOf(status);
  }
  if (job->kind() == EngineJob::Kind::kOpen) {
    *job->mutablePageShapes() = (*document)->pageShapes(job->cancelFlag());
    return job->cancelled() ? JobOutcome::kCancelled : JobOutcome::kOk;
  }
  return renderPage(**document, job);
}

void finishJob(DocumentBytes bytes, std::unique_ptr<PdfDocument>* document, EngineJob* job) {
  JobOutcome outcome;
  try {
    outcome = runJob(bytes, document, job);
  } catch (const std::bad_alloc&) {
    outcome = JobOutcome::kNoMemory;
  }
  // Gone before the job is answered, so the next job finds no spoiled document.
  if (*document && (*document)->spoiled()) document->reset();
  job->finish(outcome);
}

void engineMain(std::shared_ptr<Queue> queue) {
  LiveEngines& live = liveEngines();
  {
    std::unique_ptr<PdfDocument> document;
    for (;;) {
      std::shared_ptr<EngineJob> job;
      {
        std::unique_lock<std::mutex> lock(queue->mutex);
        queue->changed.wait(lock, [&] { return queue->ending || queue->next; });
        if (queue->ending) break;
        job = queue->inHand = std::move(queue->next);
      }
      live.awaitRoom(*job);
      finishJob(queue->bytes, &document, job.get());
      bool woundDown;
      {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->inHand.reset();
        woundDown = queue->inHandWindingDown;
        queue->inHandWindingDown = false;
      }
      if (woundDown) live.windingDown(-1);
    }
  }
  live.leave(queue.get());
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->threadRuns = false;
    queue->changed.notify_all();
  }
}

}  // namespace

std::unique_ptr<RenderEngine> RenderEngine::start(DocumentBytes bytes) {
  std::unique_ptr<RenderEngine> engine;
  try {
    auto queue = std::make_shared<Queue>(bytes);
    engine.reset(new RenderEngine(queue));
    liveEngines().enter(queue.get());
    try {
      queue->threadRuns = true;
      std::thread(engineMain, queue).detach();
    } catch (const std::exception&) {
      queue->threadRuns = false;
      liveEngines().leave(queue.get());
      return nullptr;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return engine;
}

RenderEngine::~RenderEngine() {
  bool stopsWork;
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->ending = true;
    stopsWork = cancelQueued(queue_.get());
    queue_->changed.notify_all();
  }
  if (stopsWork) liveEngines().windingDown(+1);
  liveEngines().wake();
  // The job in hand stops within moments (pdf_document.h); then the thread drops its
  // document and ends.
  std::unique_lock<std::mutex> lock(queue_->mutex);
  queue_->changed.wait(lock, [this] { return !queue_->threadRuns; });
}

void RenderEngine::submit(std::shared_ptr<EngineJob> job) {
  std::lock_guard<std::mutex> lock(queue_->mutex);
  queue_->next = std::move(job);
  queue_->changed.notify_all();
}

void RenderEngine::cancel() {
  bool stopsWork;
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    stopsWork = cancelQueued(queue_.get());
  }
  if (stopsWork) liveEngines().windingDown(+1);
  liveEngines().wake();
}

int RenderEngine::running() { return liveEngines().running(); }

int RenderEngine::windingDown() { return liveEngines().windingDown(); }

}  // namespace pagekit
