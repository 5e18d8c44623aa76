// The engine thread: jobs answered, a slow page cancelled and stopped, and cancelled renders
// that can't stop at once kept from piling up.
#include "render_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "reference_tools.h"

namespace pagekit {
namespace {

using std::chrono::milliseconds;
using testing_support::fixture;

// Long enough for any machine to answer a small job; the waits end when the job is done.
constexpr milliseconds kPatience(60000);
// How soon a cancelled render stops: Poppler looks at the flag between two drawing
// operators, and the slow page's take milliseconds each.
constexpr milliseconds kStopWithin(1000);
// How long a test waits for a cancelled render whose page would draw for hours to end.
constexpr milliseconds kEndsWithin(20000);

DocumentBytes readBytes(const std::string& name) {
  const std::vector<char>& bytes = testing_support::keptFixtureBytes(name);
  return DocumentBytes{bytes.data(), bytes.size()};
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

// A page that renders for many seconds, cancelled, stops within moments of its cancel:
// the engine is free for the next page at once, and no second thread was needed.
TEST(RenderEngineTest, ACancelledRenderStopsAndTheEngineGoesOn) {
  ASSERT_EQ(RenderEngine::running(), 0);
  auto engine = RenderEngine::start(readBytes("slow.pdf"));
  ASSERT_TRUE(engine);
  auto slow = renderJob(1, 150);  // a dozen seconds of drawing
  engine->submit(slow);
  ASSERT_FALSE(slow->waitDone(milliseconds(300))) << "the slow page was not slow";
  auto cancelled = std::chrono::steady_clock::now();
  engine->cancel();
  EXPECT_EQ(RenderEngine::windingDown(), 1);
  ASSERT_TRUE(slow->waitDone(kStopWithin)) << "the cancelled render went on";
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, kStopWithin);
  EXPECT_EQ(slow->outcome(), JobOutcome::kCancelled);
  EXPECT_TRUE(slow->png().empty());

  auto next = renderJob(0, 72);
  engine->submit(next);
  ASSERT_TRUE(next->waitDone(kPatience));
  EXPECT_EQ(next->outcome(), JobOutcome::kOk);
  EXPECT_EQ(RenderEngine::running(), 1);
  EXPECT_EQ(RenderEngine::windingDown(), 0);
}

// A cancelled render ends however its page is built. Each of these pages draws through
// forms nested a dozen deep, reached from the page's content, from a tiling pattern's cell
// or from a Type 3 glyph, and no content stream of them holds ten operators, the stretch
// after which Poppler itself looks at the stop flag: uncut, each would draw for hours.
// The document's next page then renders as pdftoppm renders it.
TEST(RenderEngineTest, ACancelledRenderEndsHoweverDeepItsFormsNest) {
  for (const char* name : {"nested-form.pdf", "nested-pattern.pdf", "nested-glyph.pdf"}) {
    SCOPED_TRACE(name);
    auto engine = RenderEngine::start(readBytes(name));
    ASSERT_TRUE(engine);
    auto endless = renderJob(1, 72);
    engine->submit(endless);
    ASSERT_FALSE(endless->waitDone(milliseconds(300))) << "the nested page was not slow";
    engine->cancel();
    ASSERT_TRUE(endless->waitDone(kEndsWithin)) << "the cancelled render went on";
    EXPECT_EQ(endless->outcome(), JobOutcome::kCancelled);

    RenderPlan plan;
    ASSERT_EQ(planRender(PageShape{200, 100, 0}, 72, 0, 0, &plan), PlanStatus::kOk);
    auto next = EngineJob::render(0, plan);
    engine->submit(next);
    ASSERT_TRUE(next->waitDone(kPatience));
    ASSERT_EQ(next->outcome(), JobOutcome::kOk);
    EXPECT_EQ(RenderEngine::windingDown(), 0);
    testing_support::RgbImage ours, judge;
    ASSERT_TRUE(testing_support::decodePng(next->png(), &ours));
    ASSERT_TRUE(testing_support::pdftoppmPage(fixture(name), 0, 72, &judge));
    EXPECT_EQ(ours.width, judge.width);
    EXPECT_EQ(ours.height, judge.height);
    EXPECT_TRUE(ours.rgb == judge.rgb) << "the next page differs from pdftoppm's";
  }
}

// A parse cancelled in the middle of a page tree that takes a minute to read ends within
// moments, counted among the work that winds down until it has.
TEST(RenderEngineTest, ACancelledParseEndsAndCountsAsWindingDown) {
  auto engine = RenderEngine::start(readBytes("slow-tree.pdf"));
  ASSERT_TRUE(engine);
  auto open = EngineJob::open();
  engine->submit(open);
  ASSERT_FALSE(open->waitDone(milliseconds(300))) << "the page tree was not slow";
  engine->cancel();
  EXPECT_EQ(RenderEngine::windingDown(), 1);
  ASSERT_TRUE(open->waitDone(kEndsWithin)) << "the cancelled parse went on";
  EXPECT_EQ(open->outcome(), JobOutcome::kCancelled);
  engine.reset();
  EXPECT_EQ(RenderEngine::windingDown(), 0);
}

// Destroying an engine in the middle of a slow page stops the page and ends the thread
// before the destructor returns.
TEST(RenderEngineTest, DestroyingAnEngineStopsItsRender) {
  auto engine = RenderEngine::start(readBytes("slow.pdf"));
  ASSERT_TRUE(engine);
  auto slow = renderJob(1, 150);
  engine->submit(slow);
  ASSERT_FALSE(slow->waitDone(milliseconds(300))) << "the slow page was not slow";
  auto destroyed = std::chrono::steady_clock::now();
  engine.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - destroyed, kStopWithin);
  EXPECT_EQ(RenderEngine::running(), 0);
  EXPECT_TRUE(slow->waitDone(milliseconds(0)));
  EXPECT_EQ(slow->outcome(), JobOutcome::kCancelled);
}

// A cancelled render that can't stop at once (one drawing operator that takes seconds) is
// left to wind down, but at most kMaxWindingDown of them at once: a new render waits until
// one has ended, so cut-off pages never pile up.
TEST(RenderEngineTest, NewRendersWaitWhileTooManyCancelledOnesWindDown) {
  std::vector<std::unique_ptr<RenderEngine>> engines;
  std::vector<std::shared_ptr<EngineJob>> stubborn;
  for (int i = 0; i < RenderEngine::kMaxWindingDown; ++i) {
    engines.push_back(RenderEngine::start(readBytes("stubborn.pdf")));
    ASSERT_TRUE(engines.back());
    stubborn.push_back(renderJob(1, 72));  // one shading operator of about two seconds
    engines.back()->submit(stubborn.back());
    ASSERT_FALSE(stubborn.back()->waitDone(milliseconds(300))) << "the stubborn page was not slow";
    engines.back()->cancel();
  }
  EXPECT_EQ(RenderEngine::windingDown(), RenderEngine::kMaxWindingDown);

  auto engine = RenderEngine::start(readBytes("pages.pdf"));
  ASSERT_TRUE(engine);
  auto next = renderJob(1, 72);
  engine->submit(next);
  ASSERT_TRUE(next->waitDone(kPatience));
  EXPECT_EQ(next->outcome(), JobOutcome::kOk);
  bool oneEnded = false;
  for (const auto& job : stubborn) oneEnded = oneEnded || job->waitDone(milliseconds(0));
  EXPECT_TRUE(oneEnded) << "a new render started while two cancelled ones still ran";

  engines.clear();
  EXPECT_EQ(RenderEngine::windingDown(), 0);
  for (const auto& job : stubborn) EXPECT_EQ(job->outcome(), JobOutcome::kCancelled);
}

}  // namespace
}  // namespace pagekit
