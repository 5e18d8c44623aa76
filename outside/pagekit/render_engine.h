// RenderEngine: a thread of the kit's own that runs Poppler for one document, so that a
// slow document never holds up the thread that drives the kit, which keeps its time-outs.
//
// The engine opens its own PdfDocument over the document's bytes when its first job
// comes, and then runs one job at a time. A job is cancelled through cancel(): one that
// waits is skipped, and a parse or render in hand stops within moments, however its page
// is built: every read of the document's bytes ends (pdf_document.h). The engine then
// drops the document that stop spoiled, and the next job opens it again. The kit hands the
// same engine its next job, which starts once the cancelled one has wound down: a
// document never has more than one parse or render running, and at most kMaxWindingDown
// cancelled ones of the whole process wind down while new ones wait for them to finish,
// so a page that keeps drawing in one long operator can't pile up work.
//
// Destroying the RenderEngine cancels what it holds and waits for the thread to end,
// having dropped its document: Poppler keeps process-wide state (the fonts it picked for
// the names it looked up) while any document lives, so an engine that is gone holds none,
// and the document's bytes are free to go. At the process's end every engine still there
// is cancelled and waited for, before Poppler's globals are destroyed. In the child of a
// fork the parent's engines, whose threads don't live there, are forgotten.
//
// Thread-safe: the kit calls start, submit, cancel and the destructor from one thread.
#pragma once

#include <memory>

#include "engine_job.h"
#include "pdf_document.h"

namespace pagekit {

class RenderEngine {
 public:
  // Starts the thread over bytes, which must outlive the engine; null when no thread can
  // be started.
  static std::unique_ptr<RenderEngine> start(DocumentBytes bytes);

  // Ends the engine: cancels its jobs, waits for the thread to end.
  ~RenderEngine();
  RenderEngine(const RenderEngine&) = delete;
  RenderEngine& operator=(const RenderEngine&) = delete;

  // Hands over the next job. REQUIRES: the previous job is done or cancelled.
  void submit(std::shared_ptr<EngineJob> job);

  // Cancels the submitted job: skipped if it hasn't started, stopped if it runs.
  void cancel();

  // How many engine threads of the process run (for tests).
  static int running();
  // How many cancelled parses and renders still wind down in the process (for tests).
  static int windingDown();

  // Cancelled parses and renders that may wind down at once before new ones wait.
  static constexpr int kMaxWindingDown = 2;

  struct Queue;

 private:
  explicit RenderEngine(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

  std::shared_ptr<Queue> queue_;
};

}  // namespace pagekit
