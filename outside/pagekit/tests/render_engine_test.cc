// The engine process: jobs answered, a slow page cancelled and stopped, and whatever
// doesn't stop (one long drawing operator, forms nested for hours, a parse) ended with
// its process, which takes nothing of the host with it and nothing it wasn't given.
#include "render_engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/tests/scratch_dir.h"
#include "reference_tools.h"

namespace pagekit {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing_support::fixture;

// What Poppler may take in an engine, as the kit allows it.
constexpr uint64_t kMemoryCap = uint64_t(512) << 20;
// Long enough for any machine to answer a small job; the waits end when the job is done.
constexpr milliseconds kPatience(60000);
// How soon a cancelled job is over, stopped or its engine killed: the grace, and a start
// and a kill of a process on a busy machine.
constexpr milliseconds kOverWithin(2000);

// A fixture's bytes in a sealed memory file, after a header as the host's blocks have.
class DocumentInMemory {
 public:
  explicit DocumentInMemory(const std::string& name) {
    std::vector<char> bytes = testing_support::fixtureBytes(name);
    file_ = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    size_ = bytes.size();
    std::vector<char> header(kOffset, 0);
    bool written = file_ >= 0 && write(file_, header.data(), kOffset) == ssize_t(kOffset) &&
                   write(file_, bytes.data(), bytes.size()) == ssize_t(bytes.size()) &&
                   fcntl(file_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
    EXPECT_TRUE(written) << name;
  }
  ~DocumentInMemory() { close(file_); }

  DocumentFile file() const { return DocumentFile{file_, kOffset, size_}; }

 private:
  static constexpr uint64_t kOffset = 16;
  int file_ = -1;
  uint64_t size_ = 0;
};

std::unique_ptr<RenderEngine> startOver(const DocumentInMemory& document, const std::string& fonts = "") {
  return RenderEngine::start(document.file(), RenderEngine::Settings{fonts, kMemoryCap});
}

std::shared_ptr<EngineJob> renderJob(int page, uint32_t dpi, const PageShape& shape = PageShape{612, 792, 0}) {
  RenderPlan plan;
  EXPECT_EQ(planRender(shape, dpi, 0, 0, &plan), PlanStatus::kOk);
  return EngineJob::render(page, plan);
}

// Serves the engine, as the kit's ticks do, until the job is done or the time is up.
bool serveUntilDone(RenderEngine* engine, const EngineJob& job, milliseconds limit) {
  auto deadline = steady_clock::now() + limit;
  while (!job.done() && steady_clock::now() < deadline) engine->serve(milliseconds(10));
  return job.done();
}

bool run(RenderEngine* engine, const std::shared_ptr<EngineJob>& job) {
  engine->submit(job);
  return serveUntilDone(engine, *job, kPatience);
}

// True once the process is gone (or a zombie: it runs no more), waiting for it at most
// the patience.
bool processEnds(pid_t pid) {
  auto deadline = steady_clock::now() + kPatience;
  for (;;) {
    // Read with read(): a process that goes while its stat is read fails the read.
    char buffer[512];
    int file = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t got = file >= 0 ? read(file, buffer, sizeof buffer) : -1;
    if (file >= 0) close(file);
    std::string text(buffer, size_t(std::max<ssize_t>(got, 0)));
    size_t bracket = text.rfind(')');
    if (bracket == std::string::npos || bracket + 2 >= text.size() || text[bracket + 2] == 'Z') return true;
    if (steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

TEST(RenderEngineTest, OpensThenRendersOnOneProcess) {
  DocumentInMemory pages("pages.pdf");
  auto engine = startOver(pages);
  ASSERT_TRUE(engine);
  pid_t process = engine->processId();
  EXPECT_NE(process, 0);
  auto open = EngineJob::open();
  ASSERT_TRUE(run(engine.get(), open));
  ASSERT_EQ(open->outcome(), JobOutcome::kOk);
  ASSERT_EQ(open->pageShapes().size(), 6u);

  auto render = renderJob(1, 50, open->pageShapes()[1]);
  ASSERT_TRUE(run(engine.get(), render));
  ASSERT_EQ(render->outcome(), JobOutcome::kOk);
  testing_support::RgbImage image;
  ASSERT_TRUE(testing_support::decodePng(render->png(), &image));
  EXPECT_EQ(image.width, render->plan().size.width);
  EXPECT_EQ(image.height, render->plan().size.height);
  EXPECT_EQ(engine->processId(), process);
  EXPECT_EQ(RenderEngine::running(), 1);
}

TEST(RenderEngineTest, AnswersWhatGoesWrong) {
  struct Case {
    const char* document;
    int page;
    JobOutcome outcome;
  };
  for (Case c : {Case{"garbage.pdf", 0, JobOutcome::kNotPdf}, Case{"empty.pdf", 0, JobOutcome::kNotPdf},
                 Case{"truncated.pdf", 0, JobOutcome::kDamaged}, Case{"nopages.pdf", 0, JobOutcome::kNoPages},
                 Case{"pages.pdf", 6, JobOutcome::kRenderFailed}, Case{"pages.pdf", -1, JobOutcome::kRenderFailed}}) {
    SCOPED_TRACE(c.document + std::string(" page ") + std::to_string(c.page));
    DocumentInMemory document(c.document);
    auto engine = startOver(document);
    ASSERT_TRUE(engine);
    auto job = renderJob(c.page, 10);
    ASSERT_TRUE(run(engine.get(), job));
    EXPECT_EQ(job->outcome(), c.outcome);
  }
}

TEST(RenderEngineTest, CancelledJobIsSkipped) {
  DocumentInMemory pages("pages.pdf");
  auto engine = startOver(pages);
  ASSERT_TRUE(engine);
  auto job = renderJob(0, 72);
  job->cancel();
  engine->submit(job);
  EXPECT_TRUE(job->done());
  EXPECT_EQ(job->outcome(), JobOutcome::kCancelled);
  EXPECT_TRUE(job->png().empty());
  EXPECT_FALSE(engine->busy());
}

// The process goes with its RenderEngine, and the destructor waits for nothing, even with
// a page in hand that would render for half a minute.
TEST(RenderEngineTest, AnEngineEndsWithoutBeingWaitedFor) {
  ASSERT_EQ(RenderEngine::running(), 0);
  DocumentInMemory slow("slow.pdf");
  for (bool rendering : {false, true}) {
    SCOPED_TRACE(rendering ? "rendering a slow page" : "idle");
    auto engine = startOver(slow);
    ASSERT_TRUE(engine);
    auto open = EngineJob::open();
    ASSERT_TRUE(run(engine.get(), open));
    auto page = renderJob(1, 150);
    if (rendering) {
      engine->submit(page);
      ASSERT_FALSE(serveUntilDone(engine.get(), *page, milliseconds(300))) << "the slow page was not slow";
    }
    pid_t process = engine->processId();
    auto destroyed = steady_clock::now();
    engine.reset();
    // The page would draw for half a minute more.
    EXPECT_LT(steady_clock::now() - destroyed, std::chrono::seconds(1)) << "the destructor waited";
    EXPECT_EQ(RenderEngine::running(), 0);
    EXPECT_TRUE(processEnds(process));
  }
}

// A page of many quick operators, cancelled, stops at Poppler's next look: the engine
// answers within its grace and renders the next page itself, its document still parsed.
TEST(RenderEngineTest, ACancelledRenderStopsAndTheEngineGoesOn) {
  DocumentInMemory slow("slow.pdf");
  auto engine = startOver(slow);
  ASSERT_TRUE(engine);
  pid_t process = engine->processId();
  ASSERT_TRUE(run(engine.get(), EngineJob::open()));  // the engine runs, its document parsed
  auto page = renderJob(1, 72);
  engine->submit(page);
  ASSERT_FALSE(serveUntilDone(engine.get(), *page, milliseconds(300))) << "the slow page was not slow";
  engine->cancel();
  EXPECT_TRUE(serveUntilDone(engine.get(), *page, kOverWithin));
  EXPECT_EQ(page->outcome(), JobOutcome::kCancelled);
  EXPECT_TRUE(page->png().empty());

  auto next = renderJob(0, 72, PageShape{200, 100, 0});
  ASSERT_TRUE(run(engine.get(), next));
  EXPECT_EQ(next->outcome(), JobOutcome::kOk);
  EXPECT_EQ(engine->processId(), process) << "the engine was killed: the page didn't stop in its grace";
}

// What doesn't stop is ended with its process once the grace is over: one shading
// operator of seconds, forms nested a dozen deep that Poppler never looks between (from
// the page's content, a pattern's cell, a Type 3 glyph), and a parse of a page tree that
// takes a minute. The next page renders on a fresh engine, which parses the document
// again, as pdftoppm renders it.
TEST(RenderEngineTest, WhatDoesNotStopEndsWithItsProcess) {
  struct Case {
    const char* document;
    bool parse;  // the open is cancelled, not a page
  };
  for (Case c : {Case{"stubborn.pdf", false}, Case{"nested-form.pdf", false}, Case{"nested-pattern.pdf", false},
                 Case{"nested-glyph.pdf", false}, Case{"slow-tree.pdf", true}}) {
    SCOPED_TRACE(c.document);
    DocumentInMemory document(c.document);
    auto engine = startOver(document);
    ASSERT_TRUE(engine);
    pid_t process = engine->processId();
    auto endless = c.parse ? EngineJob::open() : renderJob(1, 72);
    engine->submit(endless);
    ASSERT_FALSE(serveUntilDone(engine.get(), *endless, milliseconds(300))) << "the job was not slow";
    engine->cancel();
    ASSERT_TRUE(serveUntilDone(engine.get(), *endless, kOverWithin)) << "the cancelled job went on";
    EXPECT_EQ(endless->outcome(), JobOutcome::kCancelled);
    EXPECT_TRUE(processEnds(process));
    EXPECT_FALSE(engine->busy());
    if (c.parse) continue;

    auto next = renderJob(0, 72, PageShape{200, 100, 0});
    ASSERT_TRUE(run(engine.get(), next));
    ASSERT_EQ(next->outcome(), JobOutcome::kOk);
    EXPECT_NE(engine->processId(), process);
    EXPECT_EQ(RenderEngine::running(), 1);
    testing_support::RgbImage ours, judge;
    ASSERT_TRUE(testing_support::decodePng(next->png(), &ours));
    ASSERT_TRUE(testing_support::pdftoppmPage(fixture(c.document), 0, 72, &judge));
    EXPECT_EQ(ours.width, judge.width);
    EXPECT_EQ(ours.height, judge.height);
    EXPECT_TRUE(ours.rgb == judge.rgb) << "the next page differs from pdftoppm's";
  }
}

// A job submitted while a cancelled one winds down waits for it, at most the grace, then
// runs on whichever engine is left.
TEST(RenderEngineTest, TheNextJobWaitsForTheCancelledOneAtMostItsGrace) {
  DocumentInMemory stubborn("stubborn.pdf");
  auto engine = startOver(stubborn);
  ASSERT_TRUE(engine);
  auto endless = renderJob(1, 72);
  engine->submit(endless);
  ASSERT_FALSE(serveUntilDone(engine.get(), *endless, milliseconds(300))) << "the stubborn page was not slow";
  engine->cancel();
  auto next = renderJob(0, 72, PageShape{200, 100, 0});
  engine->submit(next);
  ASSERT_TRUE(serveUntilDone(engine.get(), *next, kPatience));
  EXPECT_TRUE(endless->done());
  EXPECT_EQ(next->outcome(), JobOutcome::kOk);
}

// The engine gets the descriptors it needs and none other of its host's, and the address
// space it may take is its own and the kit's cap.
TEST(RenderEngineTest, AnEngineHasOnlyWhatItIsGiven) {
  platform::testing_support::ScratchDir scratch;
  const std::string inherited = scratch.path() + "/inherited";
  std::ofstream(inherited) << "the host's";
  // As Python opens its files: inherited by an exec. Above the descriptors the engine is
  // given, which would cover it.
  int first = ::open(inherited.c_str(), O_RDONLY);
  ASSERT_GE(first, 0);
  int open = fcntl(first, F_DUPFD, 10);
  close(first);
  ASSERT_GE(open, 10);
  DocumentInMemory pages("pages.pdf");
  auto engine = startOver(pages);
  ASSERT_TRUE(engine);
  ASSERT_TRUE(run(engine.get(), EngineJob::open()));
  const std::string proc = "/proc/" + std::to_string(engine->processId());
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
    std::error_code error;
    files.push_back(std::filesystem::read_symlink(entry.path(), error).string());
  }
  close(open);
  EXPECT_EQ(std::count(files.begin(), files.end(), inherited), 0) << "the engine holds a file of the host";
  EXPECT_TRUE(std::filesystem::exists(proc + "/fd/3"));
  EXPECT_EQ(std::filesystem::read_symlink(proc + "/fd/3").string().rfind("socket:", 0), 0u);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "no address-space limit under a sanitizer, whose shadow memory takes much of it";
#endif
  std::ifstream limits(proc + "/limits");
  std::string line;
  uint64_t soft = 0;
  while (std::getline(limits, line)) {
    if (line.rfind("Max address space", 0) == 0) soft = std::strtoull(line.c_str() + 26, nullptr, 10);
  }
  EXPECT_GT(soft, uint64_t(kMemoryCap)) << "no limit on the engine's address space";
  EXPECT_LT(soft, uint64_t(kMemoryCap) * 2) << "more address space than its libraries and the cap";
}

// An engine dies with the thread that started it (PR_SET_PDEATHSIG): a host that dies
// takes its engines along.
TEST(RenderEngineTest, AnEngineDiesWithTheThreadThatStartedIt) {
  DocumentInMemory pages("pages.pdf");
  std::unique_ptr<RenderEngine> engine;
  std::thread([&] {
    engine = startOver(pages);
    if (engine) run(engine.get(), EngineJob::open());
  }).join();
  ASSERT_TRUE(engine);
  EXPECT_TRUE(processEnds(engine->processId()));
}

}  // namespace
}  // namespace pagekit
