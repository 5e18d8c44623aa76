// A kit stuck inside a call, as one blocked in a file call would be: the blocking calls
// still answer by their time-outs, closes and the shutdown return, and the worker ends on
// its own once the kit comes back. Every call runs on a thread of its own, so one that
// doesn't come back fails its test and is then let through by releasing the kit.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/tests/scratch_dir.h"
#include "thumbnailer/document-worker.h"
#include "thumbnailer/folioshot-calls.h"
#include "thumbnailer/tests/fake-kit.h"
#include "thumbnailer/tests/thumbnailer_test_support.h"
#include "thumbnailer/windows-alien/platform-time.h"

namespace thumbtest {
namespace {

// How long a call may take before the test counts it as never coming back: far past
// every time-out here and its grace.
constexpr std::chrono::seconds kNever(20);
// What a loaded machine may add to an answer that comes at its time.
constexpr uint64_t kSlackMs = 2000;

class StuckKit : public ::testing::Test {
 protected:
  void SetUp() override {
    fakekit::reset();
    ASSERT_EQ(folioshot_init(3, nullptr), Thumb_Ok);
  }
  void TearDown() override {
    folioshot_shutdown();
    // The kit comes back, and every worker left behind ends on its own.
    fakekit::release();
    fakekit::waitForLiveInstances(0);
  }

  std::string document(const std::string& name, const std::string& script) {
    scratch_.writeFile(name, script);
    return scratch_.path() + "/" + name;
  }

  // Runs call on a thread of its own and answers its result and how long it took in
  // milliseconds; a call still running after kNever fails the test, and the kit is let go
  // so that it comes back.
  template <typename Call>
  std::pair<int32_t, uint64_t> timed(Call call) {
    uint64_t started = PlatformTime_tickCount64();
    auto answer = std::async(std::launch::async, [&call, started] {
      int32_t result = call();
      return std::make_pair(result, PlatformTime_tickCount64() - started);
    });
    if (answer.wait_for(kNever) != std::future_status::ready) {
      ADD_FAILURE() << "the call never came back";
      fakekit::release();
    }
    return answer.get();
  }

  ThumbHandle loaded(const std::string& script) {
    ThumbHandle handle = 0;
    EXPECT_EQ(folioshot_load(document("doc.fake", script).c_str(), &handle, 0), Thumb_Ok);
    return handle;
  }

  platform::testing_support::ScratchDir scratch_;
};

struct StuckLoadRow {
  const char* start;   // the kit's start
  const char* script;
};

void PrintTo(const StuckLoadRow& row, std::ostream* out) { *out << row.start << " / " << row.script; }

class StuckLoad : public StuckKit, public ::testing::WithParamInterface<StuckLoadRow> {};

TEST_P(StuckLoad, AnswersByItsTimeOutAndTheCloseReturns) {
  fakekit::setStartAction(GetParam().start);
  std::string path = document("doc.fake", GetParam().script);
  ThumbHandle handle = 0;
  auto [loaded, took] = timed([&] { return folioshot_load(path.c_str(), &handle, 1); });
  EXPECT_EQ(loaded, Thumb_TimedOut);
  EXPECT_GE(took, 1000u);
  EXPECT_LE(took, 1000 + kDocumentGraceMs + kSlackMs) << "answered long after its time-out";
  fakekit::waitForEntry("stuck");

  auto [closed, closing] = timed([&] { return folioshot_close(handle); });
  EXPECT_EQ(closed, Thumb_Ok);
  EXPECT_LE(closing, kDocumentCloseWaitMs + kSlackMs) << "the close waited for the kit";
  EXPECT_EQ(fakekit::liveInstances(), 1) << "the stuck kit is left to end on its own";
  int32_t count = -1;
  EXPECT_EQ(folioshot_pageCount(handle, &count), Thumb_BadHandle) << "the slot was freed";

  // The kit comes back into a document nobody holds but its worker, and ends.
  fakekit::release();
  fakekit::waitForLiveInstances(0);
}

INSTANTIATE_TEST_SUITE_P(Steps, StuckLoad,
                         ::testing::Values(StuckLoadRow{"stuck", "pages 1"},  // in its start
                                           StuckLoadRow{"answer", "load stuck"}));  // reading the document

struct StuckConversionRow {
  uint32_t pageTimeout;   // seconds
  uint32_t totalTimeout;
};

void PrintTo(const StuckConversionRow& row, std::ostream* out) {
  *out << "page " << row.pageTimeout << " s, total " << row.totalTimeout << " s";
}

class StuckConversion : public StuckKit, public ::testing::WithParamInterface<StuckConversionRow> {};

// Page 1 never comes back from the kit; the conversion answers by whichever time-out
// runs out first, and so does a page size asked for behind it.
TEST_P(StuckConversion, AnswersByItsTimeOutAndSoDoesAPageSizeBehindIt) {
  ThumbHandle handle = loaded("pages 3\nrender 1 stuck");
  std::string out = scratch_.path() + "/out";
  auto [converted, took] = timed([&] {
    return folioshot_convert(handle, 72, 0, 2, out.c_str(), GetParam().pageTimeout, GetParam().totalTimeout);
  });
  EXPECT_EQ(converted, Thumb_TimedOut);
  EXPECT_LE(took, 1000 + kDocumentGraceMs + kSlackMs) << "answered long after its time-out";

  auto [sized, sizing] = timed([&] {
    int32_t width = -1, height = -1;
    return folioshot_pageDimension(handle, 0, 72, &width, &height);
  });
  EXPECT_EQ(sized, Thumb_TimedOut) << "the worker can't answer while the kit holds it";
  EXPECT_LE(sizing, kDocumentGraceMs + kSlackMs);
}

INSTANTIATE_TEST_SUITE_P(TimeOuts, StuckConversion,
                         ::testing::Values(StuckConversionRow{1, 0}, StuckConversionRow{0, 1},
                                           StuckConversionRow{1, 30}));

// Three documents whose kits don't come back: the shutdown waits for them together, as
// long as one close, and each ends once its kit comes back, its load then late.
TEST_F(StuckKit, ShutdownLeavesStuckWorkersToEndOnTheirOwn) {
  Completions done[3];
  for (int i = 0; i < 3; ++i) {
    ThumbHandle handle = 0;
    std::string path = document("doc" + std::to_string(i) + ".fake", "load stuck");
    ASSERT_EQ(Thumbnailer_openDocument(path.c_str(), 100, Completions::onLoad, &done[i], &handle), Thumb_Ok);
  }
  fakekit::waitForEntry("stuck", 3);

  auto [ignored, took] = timed([] {
    folioshot_shutdown();
    return Thumb_Ok;
  });
  EXPECT_LE(took, kDocumentCloseWaitMs + kSlackMs);
  EXPECT_EQ(fakekit::liveInstances(), 3);
  ASSERT_EQ(folioshot_init(1, nullptr), Thumb_Ok) << "a new server starts beside the stuck workers";

  fakekit::release();
  for (Completions& load : done) EXPECT_EQ(load.waitLoad(), Thumb_TimedOut);
  fakekit::waitForLiveInstances(0);
}

// Workers that closes and a shutdown leave in stuck kits keep slots taken until they end,
// whatever server the process runs then: the work left behind never outgrows the table,
// and a load finding no room answers at once.
TEST_F(StuckKit, WorkersLeftBehindTakeSlotsUntilTheyEnd) {
  std::string plain = document("plain.fake", "pages 1");
  ThumbHandle handle = 0;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(folioshot_load(document("doc" + std::to_string(i) + ".fake", "load stuck").c_str(), &handle, 1),
              Thumb_TimedOut);
    EXPECT_EQ(folioshot_close(handle), Thumb_Ok);
  }
  ThumbHandle open = loaded("pages 1");  // the third slot, in use
  auto [refused, took] = timed([&] { return folioshot_load(plain.c_str(), &handle, 0); });
  EXPECT_EQ(refused, Thumb_NoFreeSlot) << "two slots are taken by stuck workers, one by an open document";
  EXPECT_LE(took, kSlackMs);
  EXPECT_EQ(folioshot_close(open), Thumb_Ok);
  EXPECT_EQ(folioshot_load(plain.c_str(), &handle, 0), Thumb_Ok) << "its slot is free again";
  EXPECT_EQ(folioshot_close(handle), Thumb_Ok);

  folioshot_shutdown();
  ASSERT_EQ(folioshot_init(2, nullptr), Thumb_Ok);
  EXPECT_EQ(folioshot_load(plain.c_str(), &handle, 0), Thumb_NoFreeSlot) << "a new server counts them too";

  fakekit::release();
  auto limit = std::chrono::steady_clock::now() + kNever;
  while (documentWorkersRunning() > 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(folioshot_load(plain.c_str(), &handle, 0), Thumb_Ok) << "the workers have ended";
}

}  // namespace
}  // namespace thumbtest
