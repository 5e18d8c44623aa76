// EngineJob: one piece of Poppler work that the kit hands to its engine (render_engine.h),
// and the engine's answer to it.
//
// The kit makes a job, submits it and lets the engine serve until done(); only then does it
// read the answer. A job may be cancelled at any time (RenderEngine::cancel): the engine
// then gives up whatever of it is left, and the kit never reads the answer (it drops the
// job), so a cancelled job reaches nobody.
//
// Not thread-safe: the kit and its engine use a job on the kit's one thread.
#pragma once

#include <memory>
#include <vector>

#include "engine_protocol.h"
#include "page_geometry.h"

namespace pagekit {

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

  void cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }

  // True once the engine has answered.
  bool done() const { return done_; }
  // The answer, to be read only once done() says true.
  JobOutcome outcome() const { return outcome_; }
  const std::vector<PageShape>& pageShapes() const { return pageShapes_; }
  const std::vector<unsigned char>& png() const { return png_; }

  // The engine's side: the answer, then finish().
  std::vector<PageShape>* mutablePageShapes() { return &pageShapes_; }
  std::vector<unsigned char>* mutablePng() { return &png_; }
  void finish(JobOutcome outcome) {
    outcome_ = outcome;
    done_ = true;
  }

 private:
  EngineJob(Kind kind, int page, const RenderPlan& plan) : kind_(kind), page_(page), plan_(plan) {}

  const Kind kind_;
  const int page_;
  const RenderPlan plan_;
  bool cancelled_ = false;
  bool done_ = false;
  JobOutcome outcome_ = JobOutcome::kCancelled;
  std::vector<PageShape> pageShapes_;
  std::vector<unsigned char> png_;
};

}  // namespace pagekit
