// RenderEngine: a thread of the kit's own that runs Poppler for one document, so that a
// slow document never holds up the thread that drives the kit, which keeps its time-outs.
//
// The engine opens its own PdfDocument over the shared document bytes when its first job
// comes, and then runs one job at a time (the kit submits the next only once the last is
// done). Destroying the RenderEngine ends the thread. An idle one drops its document before
// the destructor returns: Poppler keeps process-wide state for as long as any document
// lives (the fonts it picked for the names it looked up, which a fonts directory added
// later would otherwise never replace), so an engine that is gone holds none. Poppler's
// page renderer cannot be stopped inside a page, though, so a page that has to stop early
// is left to finish on its own: the destructor then abandons the engine and returns at
// once. An abandoned engine ends after the job in hand, whose answer nobody reads, and
// drops its document; it never waits for anything of the kit and calls nothing of the
// host. All it touches (bytes, job, its own queue) is shared with it, so nothing it uses is
// freed under it, and the kit starts a fresh engine (reparsing the bytes) for the next page.
//
// The process waits for engines that still run when it ends, before Poppler's globals are
// destroyed. Thread-safe: the kit calls submit() and the destructor from one thread.
#pragma once

#include <memory>

#include "engine_job.h"
#include "pdf_document.h"

namespace pagekit {

class RenderEngine {
 public:
  // Starts the thread; null when no thread can be started.
  static std::unique_ptr<RenderEngine> start(DocumentBytes bytes);

  // Ends the engine: waits for an idle one to drop its document, abandons one whose page
  // still renders.
  ~RenderEngine();
  RenderEngine(const RenderEngine&) = delete;
  RenderEngine& operator=(const RenderEngine&) = delete;

  // Hands over the next job. REQUIRES: the previous job is done or cancelled.
  void submit(std::shared_ptr<EngineJob> job);

  // How many engine threads of the process run, abandoned ones included (for tests).
  static int running();

  struct Queue;

 private:
  explicit RenderEngine(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

  std::shared_ptr<Queue> queue_;
};

}  // namespace pagekit
