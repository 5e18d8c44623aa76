#include "render_engine.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>

#include <poppler-image.h>


namespace pagekit {

// What the kit and one engine thread share.
struct RenderEngine::Queue {
  explicit Queue(DocumentBytes documentBytes) : bytes(std::move(documentBytes)) {}

  const DocumentBytes bytes;
  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<EngineJob> next;    // REQUIRES: mutex held
  std::shared_ptr<EngineJob> inHand;  // the job the thread runs; REQUIRES: mutex held
  bool abandoned = false;             // REQUIRES: mutex held
  // The thread runs and may hold its document. Set by start() before the thread exists,
  // then REQUIRES: mutex held.
  bool threadRuns = false;
};

namespace {

void abandon(RenderEngine::Queue* queue) {
  std::lock_guard<std::mutex> lock(queue->mutex);
  queue->abandoned = true;
  queue->changed.notify_all();
}

// The engine threads that run. Made when the first engine starts, so after Poppler's own
// globals, it is destroyed before them at exit: it then abandons every engine still there
// (an idle one would wait for work forever) and waits for the threads to end, so none
// renders on while Poppler is torn down.
class LiveEngines {
 public:
  LiveEngines() { pthread_atfork(nullptr, nullptr, forgetInChild); }
  ~LiveEngines() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (RenderEngine::Queue* queue : queues_) abandon(queue);
    noneRunning_.wait(lock, [this] { return queues_.empty(); });
  }
  void enter(RenderEngine::Queue* queue) {
    std::lock_guard<std::mutex> lock(mutex_);
    queues_.insert(queue);
  }
  void leave(RenderEngine::Queue* queue) {
    std::lock_guard<std::mutex> lock(mutex_);
    queues_.erase(queue);
    if (queues_.empty()) noneRunning_.notify_all();
  }
  int running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(queues_.size());
  }

 private:
  // In the child of a fork no engine thread lives on, and one may have held the lock: the
  // child starts afresh, leaving the parent's engines untouched (their kits, in documents
  // the child never touches either, never end them), so its exit waits for none of them.
  static void forgetInChild();

  std::mutex mutex_;
  std::condition_variable noneRunning_;
  std::unordered_set<RenderEngine::Queue*> queues_;  // REQUIRES: mutex_ held
};

LiveEngines& liveEngines() {
  static LiveEngines live;
  return live;
}

void LiveEngines::forgetInChild() {
  LiveEngines& live = liveEngines();
  new (&live.mutex_) std::mutex();
  new (&live.noneRunning_) std::condition_variable();
  new (&live.queues_) std::unordered_set<RenderEngine::Queue*>();
}

JobOutcome outcomeOf(PdfDocument::Status status) {
  switch (status) {
    case PdfDocument::Status::kNotPdf: return JobOutcome::kNotPdf;
    case PdfDocument::Status::kLocked: return JobOutcome::kLocked;
    case PdfDocument::Status::kNoPages: return JobOutcome::kNoPages;
    case PdfDocument::Status::kTooLarge: return JobOutcome::kNoMemory;
    default: return JobOutcome::kDamaged;
  }
}

JobOutcome renderPage(const PdfDocument& document, EngineJob* job) {
  poppler::image image;
  if (!document.render(job->page(), job->plan(), &image)) return JobOutcome::kRenderFailed;
  // The bitmap is made; encoding it for nobody is not.
  if (job->cancelled()) return JobOutcome::kCancelled;
  switch (encodePng(viewOf(image), job->plan().resolution, job->mutablePng())) {
    case PngStatus::kOk: return JobOutcome::kOk;
    case PngStatus::kNoMemory: return JobOutcome::kNoMemory;
    default: return JobOutcome::kRenderFailed;
  }
}

// One job, on the engine's own document (opened by the first job).
void runJob(const DocumentBytes& bytes, std::unique_ptr<PdfDocument>* document, EngineJob* job) {
  if (job->cancelled()) return job->finish(JobOutcome::kCancelled);
  try {
    if (!*document) {
      PdfDocument::Status status;
      *document = PdfDocument::open(bytes, &status);
      if (!*document) return job->finish(outcomeOf(status));
    }
    if (job->kind() == EngineJob::Kind::kOpen) {
      *job->mutablePageShapes() = (*document)->pageShapes();
      return job->finish(JobOutcome::kOk);
    }
    job->finish(renderPage(**document, job));
  } catch (const std::bad_alloc&) {
    job->finish(JobOutcome::kNoMemory);
  }
}

void engineMain(std::shared_ptr<RenderEngine::Queue> queue) {
  {
    std::unique_ptr<PdfDocument> document;
    for (;;) {
      std::shared_ptr<EngineJob> job;
      {
        std::unique_lock<std::mutex> lock(queue->mutex);
        queue->inHand.reset();
        queue->changed.wait(lock, [&] { return queue->abandoned || queue->next; });
        if (queue->abandoned) break;
        job = queue->inHand = std::move(queue->next);
      }
      runJob(queue->bytes, &document, job.get());
    }
  }
  liveEngines().leave(queue.get());
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->threadRuns = false;
    queue->changed.notify_all();
  }
  // Once the last owner lets go, the queue is freed.
  queue.reset();
}

}  // namespace

std::unique_ptr<RenderEngine> RenderEngine::start(DocumentBytes bytes) {
  std::unique_ptr<RenderEngine> engine;
  try {
    auto queue = std::make_shared<Queue>(std::move(bytes));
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
  std::unique_lock<std::mutex> lock(queue_->mutex);
  queue_->abandoned = true;
  queue_->changed.notify_all();
  // A page Poppler still renders can't be stopped: the thread is left to finish it alone.
  if (queue_->inHand && !queue_->inHand->waitDone(std::chrono::milliseconds(0))) return;
  // Otherwise the thread is about to drop its document, which takes moments.
  queue_->changed.wait(lock, [this] { return !queue_->threadRuns; });
}

int RenderEngine::running() { return liveEngines().running(); }

void RenderEngine::submit(std::shared_ptr<EngineJob> job) {
  std::lock_guard<std::mutex> lock(queue_->mutex);
  queue_->next = std::move(job);
  queue_->changed.notify_all();
}

}  // namespace pagekit
