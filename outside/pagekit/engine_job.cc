/*
 * Builds jobs only as `shared_ptr`, since the constructor is private. An open job gets page 0 and
 * a default plan.
 */
#include "engine_job.h"

namespace pagekit {

std::shared_ptr<EngineJob> EngineJob::open() {
  return std::shared_ptr<EngineJob>(new EngineJob(Kind::kOpen, 0, RenderPlan{}));
}

std::shared_ptr<EngineJob> EngineJob::render(int page, const RenderPlan& plan) {
  return std::shared_ptr<EngineJob>(new EngineJob(Kind::kRender, page, plan));
}

}  // namespace pagekit
