#include "engine_job.h"

namespace pagekit {

std::shared_ptr<EngineJob> EngineJob::open() {
  return std::shared_ptr<EngineJob>(new EngineJob(Kind::kOpen, 0, RenderPlan{}));
}

std::shared_ptr<EngineJob> EngineJob::render(int page, const RenderPlan& plan) {
  return std::shared_ptr<EngineJob>(new EngineJob(Kind::kRender, page, plan));
}

bool EngineJob::waitDone(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return doneChanged_.wait_for(lock, limit, [this] { return done_; });
}

void EngineJob::finish(JobOutcome outcome) {
  outcome_ = outcome;
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = true;
  doneChanged_.notify_all();
}

}  // namespace pagekit
