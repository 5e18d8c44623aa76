// EngineJob: one piece of Poppler work that the kit hands to its engine thread (see
// render_engine.h), and the engine's answer to it.
//
// The kit makes a job, submits it, and then polls or waits for done(); only after that
// does it read the answer. The engine reads the request, writes the answer, then marks
// the job done under the job's mutex, which orders the two threads. A job may be
// cancelled at any time (RenderEngine::cancel): the engine then skips whatever of the job
// is left, stopping a render in the middle of its page, and the kit never reads the
// answer (it drops the job), so a cancelled job reaches nobody.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "page_geometry.h"

namespace pagekit {

enum class JobOutcome {
  kOk,
  kNotPdf,        // the bytes are no PDF at all
  kDamaged,       // a PDF that Poppler cannot open
  kLocked,        // an encrypted PDF that the empty password does not open
  kNoPages,       // a PDF without pages
  kNoMemory,      // memory ran out, or the document or bitmap is too large
  kRenderFailed,  // Poppler gave no image of the page, or PNG encoding failed
  kCancelled,     // the kit cancelled the job before it was done
};

class EngineJob {
 public:
  enum class Kind { kOpen, kRender };

  // Parse the document and read the shape of every page.
  static std::shared_ptr<EngineJob> open();
  // Render a page (index from 0) as planned and encode it as PNG.
  static std::shared_ptr<EngineJob> render(int page, const RenderPlan& plan);

  Kind kind() const { return kind_; }
  int page() const { return page_; }
  const RenderPlan& plan() const { return plan_; }

  // Kit side (through the engine, or directly for a job no engine has).
  void cancel() { cancelled_.store(true); }
  // True once the engine has answered; waits at most `limit` for it.
  bool waitDone(std::chrono::milliseconds limit);
  // The answer, to be read only after waitDone() said true.
  JobOutcome outcome() const { return outcome_; }
  const std::vector<PageShape>& pageShapes() const { return pageShapes_; }
  const std::vector<unsigned char>& png() const { return png_; }

  // Engine side. The flag, for a render to look at while it draws.
  bool cancelled() const { return cancelled_.load(); }
  const std::atomic<bool>* cancelFlag() const { return &cancelled_; }
  std::vector<PageShape>* mutablePageShapes() { return &pageShapes_; }
  std::vector<unsigned char>* mutablePng() { return &png_; }
  void finish(JobOutcome outcome);

 private:
  EngineJob(Kind kind, int page, const RenderPlan& plan) : kind_(kind), page_(page), plan_(plan) {}

  const Kind kind_;
  const int page_;
  const RenderPlan plan_;
  std::atomic<bool> cancelled_{false};

  std::mutex mutex_;
  std::condition_variable doneChanged_;
  bool done_ = false;  // REQUIRES: mutex_ held

  // Written by the engine before done_, read by the kit after it.
  JobOutcome outcome_ = JobOutcome::kCancelled;
  std::vector<PageShape> pageShapes_;
  std::vector<unsigned char> png_;
};

}  // namespace pagekit
