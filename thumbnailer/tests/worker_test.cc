// The document worker: its deadlines, the kit's errors and failures, and closes that come
// while requests wait. Time-outs are tens of milliseconds; everything else waits on the
// completions themselves.
#include <gtest/gtest.h>

#include <future>

#include "thumbnailer/tests/fake-kit.h"
#include "thumbnailer/tests/thumbnailer_test_support.h"
#include "thumbnailer/thumbnailer-main.h"
#include "thumbnailer/windows-alien/platform-time.h"

namespace thumbtest {
namespace {

// The fake kit's stall steps never finish and the busy 60 and busy 300 steps outlast this, so each
// reliably crosses the time-out.
constexpr uint64_t kShortMs = 30;

// One way a load can miss its deadline: how the kit starts, and which script step goes quiet.
struct LoadTimeoutRow {
  const char* start;  // the kit's start
  const char* script;
};

class LoadTimeout : public ThumbnailerTest, public ::testing::WithParamInterface<LoadTimeoutRow> {};

TEST_P(LoadTimeout, ASilentKitTimesTheLoadOut) {
  fakekit::setStartAction(GetParam().start);
  Completions done;
  uint64_t opened = PlatformTime_tickCount64();
  ThumbHandle handle = open(document("doc.fake", GetParam().script), &done, kShortMs);
  EXPECT_EQ(done.waitLoad(), Thumb_TimedOut);
  // The time-out cannot fire early: at least kShortMs passes between the open and its completion.
  EXPECT_GE(PlatformTime_tickCount64() - opened, kShortMs);
  // The document keeps its slot but is not loaded.
  uint32_t count = 9;
  EXPECT_EQ(Thumbnailer_getPageCount(handle, &count), Thumb_BadHandle);
  // The refused count still zeroes its output: the 9 written above becomes 0.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Thumbnailer_closeDocument(handle), Thumb_Ok);
  // Closing after the time-out adds no second load completion.
  EXPECT_EQ(done.loads().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Steps, LoadTimeout,
                         ::testing::Values(LoadTimeoutRow{"stall", "pages 2"},       // never ready
                                           LoadTimeoutRow{"answer", "load stall"},  // never reports the document
                                           LoadTimeoutRow{"answer", "order loaded info"},  // never counts the pages
                                           // reports everything, but from a call that held the worker past the time-out
                                           LoadTimeoutRow{"answer", "load busy 300"}));

// One page of a conversion outruns the page time-out while the others do not.
struct PageTimeoutRow {
  const char* script;
  uint32_t pages;
  uint32_t late;     // the page that takes too long
  bool cancelled;    // the kit was still at it, and is told to stop
};

class PageTimeout : public ThumbnailerTest, public ::testing::WithParamInterface<PageTimeoutRow> {};

TEST_P(PageTimeout, EndsThatPageAndTheNextIsServed) {
  const PageTimeoutRow& row = GetParam();
  ThumbHandle handle = load(row.script);
  Completions done;
  // Only the page time-out is set; end is inclusive, so 0 to pages-1 covers the whole document.
  ASSERT_EQ(convert(handle, 0, row.pages - 1, path("out"), &done, kShortMs), Thumb_Ok);
  std::vector<PageDone> pages = done.waitFinals();
  ASSERT_EQ(pages.size(), row.pages);
  for (uint32_t page = 0; page < row.pages; ++page) {
    // For single-digit pages this gives out/page-0000.png, out/page-0001.png and so on.
    std::string file = path("out/page-000" + std::to_string(page) + ".png");
    EXPECT_EQ(pages[page].result, page == row.late ? Thumb_TimedOut : Thumb_Ok) << page;
    // The timed-out page still carries final when it is the last: with 2 pages and late 1, page 1
    // answers Thumb_TimedOut with final 1.
    EXPECT_EQ(pages[page].final, page + 1 == row.pages ? 1 : 0) << page;
    EXPECT_EQ(fileExists(file), page != row.late) << file;
  }
  // Stalled renders are cancelled once; in the busy row the kit has finished the image, so no
  // cancel is journalled.
  EXPECT_EQ(fakekit::journalOf("cancel").size(), row.cancelled ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Pages, PageTimeout,
                         ::testing::Values(PageTimeoutRow{"pages 3\nrender 1 stall", 3, 1, true},
                                           PageTimeoutRow{"pages 2\nrender 1 stall", 2, 1, true},
                                           // The image comes, but after its time: no file is written.
                                           PageTimeoutRow{"pages 2\nrender 0 busy 60", 2, 0, false}));

TEST_F(ThumbnailerTest, ATotalTimeOutDuringTheThirdOfTenPagesEndsTheConversion) {
  ThumbHandle handle = load("pages 10\nrender 2 stall");
  Completions done;
  // Long enough for two quick pages on a loaded machine.
  ASSERT_EQ(convert(handle, 0, 9, path("out"), &done, 0, 150), Thumb_Ok);
  done.waitFinals();
  // Once the worker has ended, no completion can still be on its way.
  ASSERT_EQ(Thumbnailer_closeDocument(handle), Thumb_Ok);
  std::vector<PageDone> pages = done.pages();
  // Pages 0 and 1 succeed, page 2 ends the conversion, and pages 3 to 9 never complete.
  ASSERT_EQ(pages.size(), 3u);
  for (uint32_t page : {0u, 1u}) {
    EXPECT_EQ(pages[page].page, page);
    EXPECT_EQ(pages[page].result, Thumb_Ok);
    EXPECT_EQ(pages[page].final, 0);
  }
  EXPECT_EQ(pages[2].page, 2u);
  EXPECT_EQ(pages[2].result, Thumb_TimedOut);
  EXPECT_EQ(pages[2].final, 1);
  EXPECT_EQ(fakekit::journalOf("render").size(), 3u) << "no page after the time-out reaches the kit";
  EXPECT_FALSE(fileExists(path("out/page-0002.png")));
}

// A fake kit action for one script step and the thumbnail result it must map to.
struct KitErrorRow {
  const char* action;
  int32_t result;
};

class KitErrors : public ThumbnailerTest, public ::testing::WithParamInterface<KitErrorRow> {};

// The action is on the load step, so the load completion carries the mapped code.
TEST_P(KitErrors, FailTheLoad) {
  Completions done;
  open(document("doc.fake", std::string("load ") + GetParam().action), &done);
  EXPECT_EQ(done.waitLoad(), GetParam().result);
}

TEST_P(KitErrors, FailOnlyTheirPageUnlessItIsTheLast) {
  // Page 1 fails, yet the conversion of pages 0 to 2 goes on to page 2.
  ThumbHandle handle = load(std::string("pages 3\nrender 1 ") + GetParam().action);
  Completions middle;
  ASSERT_EQ(convert(handle, 0, 2, path("out"), &middle), Thumb_Ok);
  std::vector<PageDone> pages = middle.waitFinals();
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[1].result, GetParam().result);
  EXPECT_EQ(pages[1].final, 0);
  EXPECT_EQ(pages[2].result, Thumb_Ok);

  Completions last;
  // Range 0 to 1 makes the failing page the last, so its error completion is also the final one.
  ASSERT_EQ(convert(handle, 0, 1, path("out"), &last), Thumb_Ok);
  pages = last.waitFinals();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].result, GetParam().result);
  EXPECT_EQ(pages[1].final, 1);
}

TEST_P(KitErrors, FailThePageSize) {
  ThumbHandle handle = load(std::string("pages 3\nsize 1 ") + GetParam().action);
  uint32_t width = 7, height = 7;
  // On failure both outputs are zeroed (the 7 and 7 become 0) and other pages still answer.
  EXPECT_EQ(Thumbnailer_getPageDimension(handle, 1, 72, &width, &height), GetParam().result);
  EXPECT_EQ(width, 0u);
  EXPECT_EQ(height, 0u);
  EXPECT_EQ(Thumbnailer_getPageDimension(handle, 0, 72, &width, &height), Thumb_Ok);
}

// Each row pairs a kit action, its argument passed to the fake kit as written, with the code the
// thumbnailer must report.
INSTANTIATE_TEST_SUITE_P(Codes, KitErrors,
                         ::testing::Values(KitErrorRow{"error 0x10002", Thumb_KitFailed},
                                           KitErrorRow{"error 0x10004", Thumb_KitUnsupported},
                                           KitErrorRow{"error 0x10006", Thumb_KitNoMemory},
                                           KitErrorRow{"error 0x10005", Thumb_Failed},
                                           KitErrorRow{"oom", Thumb_KitNoMemory},
                                           KitErrorRow{"refuse", Thumb_Failed}));

// An action that ends the kit itself, not just one request.
struct KitFailureRow {
  const char* action;
  int32_t current;  // what the request in hand gets
};

class KitFailure : public ThumbnailerTest, public ::testing::WithParamInterface<KitFailureRow> {};

TEST_P(KitFailure, EndsTheRequestInHandAndClosesTheRest) {
  ThumbHandle handle = load(std::string("pages 3\nrender 0 hold ") + GetParam().action);
  Completions first, second;
  ASSERT_EQ(convert(handle, 0, 0, path("out"), &first), Thumb_Ok);
  // Waiting until render 0 is inside the kit guarantees that the second conversion queues behind
  // it before release lets the action run.
  fakekit::waitForEntry("render 0");
  // The first conversion's page is in hand, so the second may queue behind it.
  ASSERT_EQ(convert(handle, 1, 2, path("out"), &second), Thumb_Ok);
  fakekit::release();

  std::vector<PageDone> pages = first.waitFinals();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].result, GetParam().current);
  pages = second.waitFinals();
  ASSERT_EQ(pages.size(), 1u) << "a closed conversion completes once";
  EXPECT_EQ(pages[0].result, Thumb_Closed);
  EXPECT_EQ(pages[0].final, 1);

  // The worker has ended: later requests come back at once.
  Completions later;
  // The worker is gone, so a new conversion is refused at once with Thumb_Closed instead of
  // through a completion.
  EXPECT_EQ(convert(handle, 0, 0, path("out"), &later), Thumb_Closed);
  uint32_t width = 0, height = 0;
  EXPECT_EQ(Thumbnailer_getPageDimension(handle, 0, 72, &width, &height), Thumb_Closed);
  uint32_t count = 0;
  // The page count found by the load still answers: 3.
  EXPECT_EQ(Thumbnailer_getPageCount(handle, &count), Thumb_Ok);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(fakekit::liveInstances(), 0) << "the kit is shut down once it failed";
  EXPECT_EQ(Thumbnailer_closeDocument(handle), Thumb_Ok);
}

// A shutdown action gives the page in hand Thumb_Closed; fail and fatal give Thumb_Failed.
INSTANTIATE_TEST_SUITE_P(Failures, KitFailure,
                         ::testing::Values(KitFailureRow{"fail", Thumb_Failed}, KitFailureRow{"fatal", Thumb_Failed},
                                           KitFailureRow{"shutdown", Thumb_Closed}));

TEST_F(ThumbnailerTest, AKitThatStartsHalfWayIsShutDown) {
  // The kit's start refuses; the instance it began must still be shut down exactly once.
  fakekit::setStartAction("refuse");
  Completions done;
  open(document("doc.fake", "pages 1"), &done);
  EXPECT_EQ(done.waitLoad(), Thumb_Failed);
  EXPECT_EQ(fakekit::journalOf("shutdown").size(), 1u);
  EXPECT_EQ(fakekit::liveInstances(), 0);
}

TEST_F(ThumbnailerTest, ClosingFromAnotherThreadEndsAWaitingConversionAndPageSize) {
  // Both the render of page 1 and the size of page 2 stall, so each request is inside or behind
  // the kit when the close comes.
  ThumbHandle handle = load("pages 3\nrender 1 stall\nsize 2 stall");
  Completions done;
  ASSERT_EQ(convert(handle, 0, 2, path("out"), &done), Thumb_Ok);
  fakekit::waitForEntry("render 1");
  // The page-size call blocks until answered, so it runs on a thread of its own.
  auto size = std::async(std::launch::async, [handle] {
    uint32_t width = 0, height = 0;
    return Thumbnailer_getPageDimension(handle, 2, 72, &width, &height);
  });

  auto closed = std::async(std::launch::async, [handle] { return Thumbnailer_closeDocument(handle); });
  EXPECT_EQ(closed.get(), Thumb_Ok);
  std::vector<PageDone> pages = done.waitFinals();
  // Two completions: page 0, then the stalled page 1 ending with Thumb_Closed.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].result, Thumb_Closed);
  // Closed before or after it was queued: either way it returns.
  int32_t sized = size.get();
  EXPECT_TRUE(sized == Thumb_Closed || sized == Thumb_BadHandle) << sized;

  Completions later;
  // The slot's generation was cleared by the close, so every later call with this handle answers
  // Thumb_BadHandle.
  EXPECT_EQ(convert(handle, 0, 0, path("out"), &later), Thumb_BadHandle);
  EXPECT_EQ(Thumbnailer_closeDocument(handle), Thumb_BadHandle);
}

TEST_F(ThumbnailerTest, ClosingEndsAPageSizeTheKitNeverAnswers) {
  ThumbHandle handle = load("pages 3\nsize 2 stall");
  auto size = std::async(std::launch::async, [handle] {
    uint32_t width = 0, height = 0;
    return Thumbnailer_getPageDimension(handle, 2, 72, &width, &height);
  });
  // Waiting until the size request reaches the kit makes the close end a request the kit is
  // inside.
  fakekit::waitForEntry("size 2");
  EXPECT_EQ(Thumbnailer_closeDocument(handle), Thumb_Ok);
  EXPECT_EQ(size.get(), Thumb_Closed);
}

TEST_F(ThumbnailerTest, ClosingDuringTheLoadCompletesItClosed) {
  fakekit::setStartAction("stall");
  Completions done;
  ThumbHandle handle = open(document("doc.fake", "pages 1"), &done);
  EXPECT_EQ(Thumbnailer_closeDocument(handle), Thumb_Ok);
  // The stalled start keeps the load pending; the close completes it once, with Thumb_Closed,
  // before returning.
  EXPECT_EQ(done.loads(), std::vector<int32_t>{Thumb_Closed});
}

}  // namespace
}  // namespace thumbtest
