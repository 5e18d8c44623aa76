// The engine thread: jobs answered, a slow page abandoned without holding up the next one.
#include "render_engine.h"

#include <gtest/gtest.h>

#include <chrono>

#include "reference_tools.h"

namespace pagekit {
namespace {

using std::chrono::milliseconds;
using testing_support::fixture;

// Long enough for any machine to answer a small job; the waits end when the job is done.
constexpr milliseconds kPatience(60000);

DocumentBytes readBytes(const std::string& name) {
  return std::make_shared<const std::vector<char>>(testing_support::fixtureBytes(name));
}

std::shared_ptr<EngineJob> renderJob(int page, uint32_t dpi) {
  RenderPlan plan;
  EXPECT_EQ(planRender(PageShape{612, 792, 0}, dpi, 0, 0, &plan), PlanStatus::kOk);
  return EngineJob::render(page, plan);
}

TEST(RenderEngineTest, OpensThenRendersOnOneDocument) {
  auto engine = RenderEngine::start(readBytes("pages.pdf"));
  ASSERT_TRUE(engine);
  auto open = EngineJob::open();
  engine->submit(open);
  ASSERT_TRUE(open->waitDone(kPatience));
  ASSERT_EQ(open->outcome(), JobOutcome::kOk);
  ASSERT_EQ(open->pageShapes().size(), 6u);

  RenderPlan plan;
  ASSERT_EQ(planRender(open->pageShapes()[1], 50, 0, 0, &plan), PlanStatus::kOk);
  auto render = EngineJob::render(1, plan);
  engine->submit(render);
  ASSERT_TRUE(render->waitDone(kPatience));
  ASSERT_EQ(render->outcome(), JobOutcome::kOk);
  testing_support::RgbImage image;
  ASSERT_TRUE(testing_support::decodePng(render->png(), &image));
  EXPECT_EQ(image.width, plan.size.width);
  EXPECT_EQ(image.height, plan.size.height);
}

TEST(RenderEngineTest, AnswersWhatGoesWrong) {
  struct Case {
    const char* document;
    int page;
    JobOutcome outcome;
  };
  for (Case c : {Case{"garbage.pdf", 0, JobOutcome::kNotPdf}, Case{"truncated.pdf", 0, JobOutcome::kDamaged}, Case{"nopages.pdf", 0, JobOutcome::kNoPages},
                 Case{"pages.pdf", 6, JobOutcome::kRenderFailed}, Case{"pages.pdf", -1, JobOutcome::kRenderFailed}}) {
    SCOPED_TRACE(c.document + std::string(" page ") + std::to_string(c.page));
    auto engine = RenderEngine::start(readBytes(c.document));
    ASSERT_TRUE(engine);
    auto job = renderJob(c.page, 10);
    engine->submit(job);
    ASSERT_TRUE(job->waitDone(kPatience));
    EXPECT_EQ(job->outcome(), c.outcome);
  }
}

TEST(RenderEngineTest, CancelledJobIsSkipped) {
  auto engine = RenderEngine::start(readBytes("pages.pdf"));
  ASSERT_TRUE(engine);
  auto job = renderJob(0, 72);
  job->cancel();
  engine->submit(job);
  ASSERT_TRUE(job->waitDone(kPatience));
  EXPECT_EQ(job->outcome(), JobOutcome::kCancelled);
  EXPECT_TRUE(job->png().empty());
}

// An engine with no page in hand lets go of its document before its destructor returns:
// Poppler keeps process-wide state (the fonts it picked for the names it looked up) for as
// long as any document lives, so a kit that is gone must hold none.
TEST(RenderEngineTest, IdleEngineIsGoneWhenItsDestructorReturns) {
  ASSERT_EQ(RenderEngine::running(), 0);
  for (bool rendered : {false, true}) {
    SCOPED_TRACE(rendered ? "after a page" : "after the open");
    auto engine = RenderEngine::start(readBytes("pages.pdf"));
    ASSERT_TRUE(engine);
    auto open = EngineJob::open();
    engine->submit(open);
    ASSERT_TRUE(open->waitDone(kPatience));
    if (rendered) {
      auto page = renderJob(0, 72);
      engine->submit(page);
      ASSERT_TRUE(page->waitDone(kPatience));
    }
    engine.reset();
    EXPECT_EQ(RenderEngine::running(), 0);
  }
}

// A page that renders for seconds is abandoned: a fresh engine over the same bytes answers
// the next page while the old thread still renders, and the old thread ends on its own.
TEST(RenderEngineTest, AbandonedSlowPageDoesNotHoldUpTheNext) {
  DocumentBytes bytes = readBytes("slow.pdf");
  auto slowEngine = RenderEngine::start(bytes);
  ASSERT_TRUE(slowEngine);
  auto slow = renderJob(1, 36);
  slowEngine->submit(slow);
  ASSERT_FALSE(slow->waitDone(milliseconds(200)));
  slow->cancel();
  slowEngine.reset();

  auto engine = RenderEngine::start(bytes);
  ASSERT_TRUE(engine);
  auto next = renderJob(0, 72);
  engine->submit(next);
  ASSERT_TRUE(next->waitDone(kPatience));
  EXPECT_EQ(next->outcome(), JobOutcome::kOk);
  EXPECT_FALSE(slow->waitDone(milliseconds(0))) << "the slow page should still be rendering";

  // The abandoned render ends by itself and is never encoded.
  ASSERT_TRUE(slow->waitDone(kPatience));
  EXPECT_EQ(slow->outcome(), JobOutcome::kCancelled);
  EXPECT_TRUE(slow->png().empty());
  engine.reset();
}

}  // namespace
}  // namespace pagekit
