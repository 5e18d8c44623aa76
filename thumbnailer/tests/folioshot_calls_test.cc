// The blocking calls the module makes: each returns the final result of its request.
#include <gtest/gtest.h>

#include "platform/tests/scratch_dir.h"
#include "thumbnailer/folioshot-calls.h"
#include "thumbnailer/tests/fake-kit.h"
#include "thumbnailer/tests/thumbnailer_test_support.h"

namespace thumbtest {
namespace {

// Each test runs with a server of 2 slots and the fonts directory "/fonts"; teardown shuts it down
// and expects no kit instance to remain.
class FolioshotCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    fakekit::reset();
    ASSERT_EQ(folioshot_init(2, "/fonts"), Thumb_Ok);
  }
  void TearDown() override {
    folioshot_shutdown();
    EXPECT_EQ(fakekit::liveInstances(), 0);
  }

  std::string document(const std::string& name, const std::string& script) {
    scratch_.writeFile(name, script);
    return path(name);
  }
  std::string path(const std::string& name) const { return scratch_.path() + "/" + name; }

  // Loads with a timeout of 0, and the test fails unless the load answers Thumb_Ok.
  ThumbHandle loaded(const std::string& script, const std::string& name = "doc.fake") {
    ThumbHandle handle = 0;
    EXPECT_EQ(folioshot_load(document(name, script).c_str(), &handle, 0), Thumb_Ok);
    return handle;
  }

  platform::testing_support::ScratchDir scratch_;
};

TEST_F(FolioshotCalls, StartTakesASlotCountAndTheFontsDirectory) {
  // A second init while a server runs fails; the fonts directory reaches the kit with a "/"
  // appended; after the shutdown, a slot count of zero or a negative one is refused.
  EXPECT_EQ(folioshot_init(2, "/fonts"), Thumb_Failed) << "a server runs already";
  loaded("pages 1");
  EXPECT_EQ(fakekit::journalOf("setString"), std::vector<std::string>{"setString Picsel_fontsDirectory /fonts/"});
  folioshot_shutdown();
  EXPECT_EQ(folioshot_init(0, nullptr), Thumb_Failed);
  EXPECT_EQ(folioshot_init(-3, nullptr), Thumb_Failed);
}

TEST_F(FolioshotCalls, LoadWaitsForTheDocumentAndKnowsItsPages) {
  ThumbHandle handle = loaded("pages 4");
  EXPECT_NE(handle, 0u);
  int32_t count = 0;
  EXPECT_EQ(folioshot_pageCount(handle, &count), Thumb_Ok);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(folioshot_close(handle), Thumb_Ok);
  count = -1;
  // After close the handle is refused and the outputs are left as they were; closing handle 0
  // gives Thumb_Failed, not Thumb_BadHandle.
  EXPECT_EQ(folioshot_pageCount(handle, &count), Thumb_BadHandle);
  EXPECT_EQ(count, -1) << "a refused handle leaves the count alone";
  int32_t width = -1, height = -1;
  EXPECT_EQ(folioshot_pageDimension(handle, 0, 72, &width, &height), Thumb_BadHandle);
  EXPECT_EQ(width, -1);
  EXPECT_EQ(height, -1);
  EXPECT_EQ(folioshot_close(handle), Thumb_BadHandle);
  EXPECT_EQ(folioshot_close(0), Thumb_Failed);
}

TEST_F(FolioshotCalls, AnOpenWithoutAFreeSlotAnswersAtOnce) {
  loaded("pages 1", "a.fake");
  loaded("pages 1", "b.fake");
  ThumbHandle handle = 5;
  // a.fake and b.fake fill both slots, so the third load answers at once and resets the handle
  // from 5 to 0.
  EXPECT_EQ(folioshot_load(document("c.fake", "pages 1").c_str(), &handle, 0), Thumb_NoFreeSlot);
  EXPECT_EQ(handle, 0u);
}

TEST_F(FolioshotCalls, ALoadTimeOutIsInSeconds) {
  fakekit::setStartAction("stall");
  ThumbHandle handle = 0;
  // With the start stalled the load never completes, so a one-second timeout gives Thumb_TimedOut.
  EXPECT_EQ(folioshot_load(document("doc.fake", "pages 1").c_str(), &handle, 1), Thumb_TimedOut);
  int32_t count = -1;
  EXPECT_EQ(folioshot_pageCount(handle, &count), Thumb_BadHandle);
  // Unlike a closed handle, this refused handle still sets the count, to 0.
  EXPECT_EQ(count, 0) << "a document not loaded has no pages";
}

TEST_F(FolioshotCalls, PageDimensionChecksItsPageAndDpi) {
  ThumbHandle handle = loaded("pages 2");
  int32_t width = 0, height = 0;
  EXPECT_EQ(folioshot_pageDimension(handle, 1, 72, &width, &height), Thumb_Ok);
  EXPECT_EQ(width, static_cast<int32_t>(fakekit::pageWidth(1, 72)));
  EXPECT_EQ(height, static_cast<int32_t>(fakekit::pageHeight(1, 72)));
  // With 2 pages, page 2 and page -1 are out of range, and dpi 0, 1001 and -72 are refused; each
  // of them zeroes both outputs.
  for (auto [page, dpi] : std::vector<std::pair<int32_t, int32_t>>{{2, 72}, {-1, 72}, {0, 0}, {0, 1001}, {0, -72}}) {
    width = height = -1;
    EXPECT_EQ(folioshot_pageDimension(handle, page, dpi, &width, &height), Thumb_Failed) << page << " " << dpi;
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
  }
  EXPECT_EQ(fakekit::journalOf("size"), std::vector<std::string>{"size 1 72"}) << "refused before the kit";
}

TEST_F(FolioshotCalls, ConvertAnswersOnceForTheWholeRange) {
  ThumbHandle handle = loaded("pages 3");
  // Page range 0 to -1 converts all three pages at dpi 0; the journal shows render 2 with maximum
  // 5000 by 5000, dpi 0, format 1 and flags 0.
  EXPECT_EQ(folioshot_convert(handle, 0, 0, -1, path("out").c_str(), 0, 0), Thumb_Ok);
  // Answered after the last page: every file is there.
  for (const char* name : {"out/page-0000.png", "out/page-0001.png", "out/page-0002.png"}) {
    EXPECT_TRUE(fileExists(path(name))) << name;
  }
  EXPECT_EQ(fakekit::journalOf("render 2"), std::vector<std::string>{"render 2 5000 5000 0 1 0"});
}

TEST_F(FolioshotCalls, ConvertAnswersWithItsLastPage) {
  // Kit error 0x10002 becomes Thumb_KitFailed and 0x10004 becomes Thumb_KitUnsupported, and each
  // call answers with its last page's result: 0 to 1 ends on page 1, 1 to 2 ends on page 2, and 0
  // to 0 succeeds.
  ThumbHandle handle = loaded("pages 3\nrender 1 error 0x10002\nrender 2 error 0x10004", "errors.fake");
  EXPECT_EQ(folioshot_convert(handle, 96, 0, 1, path("out").c_str(), 0, 0), Thumb_KitFailed);
  EXPECT_EQ(folioshot_convert(handle, 96, 1, 2, path("out").c_str(), 0, 0), Thumb_KitUnsupported);
  EXPECT_EQ(folioshot_convert(handle, 96, 0, 0, path("out").c_str(), 0, 0), Thumb_Ok);
  ThumbHandle middle = loaded("pages 3\nrender 1 error 0x10002", "middle.fake");
  // Page 1 fails here, but the last page, 2, succeeds, so the whole call answers Thumb_Ok.
  EXPECT_EQ(folioshot_convert(middle, 96, 0, 2, path("out2").c_str(), 0, 0), Thumb_Ok);
}

TEST_F(FolioshotCalls, ConvertRefusesBadArgumentsAtOnce) {
  ThumbHandle handle = loaded("pages 3");
  // A dpi of -1 or 1001, a negative first page, a first page after the last, and a null
  // destination all give Thumb_Failed; an unknown handle gives Thumb_BadHandle; none of them sends
  // a render to the kit.
  EXPECT_EQ(folioshot_convert(handle, -1, 0, 2, path("out").c_str(), 0, 0), Thumb_Failed);
  EXPECT_EQ(folioshot_convert(handle, 1001, 0, 2, path("out").c_str(), 0, 0), Thumb_Failed);
  EXPECT_EQ(folioshot_convert(handle, 72, -1, 2, path("out").c_str(), 0, 0), Thumb_Failed);
  EXPECT_EQ(folioshot_convert(handle, 72, 2, 1, path("out").c_str(), 0, 0), Thumb_Failed);
  EXPECT_EQ(folioshot_convert(handle, 72, 0, 2, nullptr, 0, 0), Thumb_Failed);
  EXPECT_EQ(folioshot_convert(handle + 1, 72, 0, 2, path("out").c_str(), 0, 0), Thumb_BadHandle);
  EXPECT_TRUE(fakekit::journalOf("render").empty());
}

// With no server, load fails and zeroes the handle, pageCount refuses the handle and leaves the
// count unchanged, and close answers Thumb_Failed.
TEST(FolioshotCallsWithoutServer, AnswerWithoutWaiting) {
  ThumbHandle handle = 3;
  EXPECT_EQ(folioshot_load("/nowhere", &handle, 0), Thumb_Failed);
  EXPECT_EQ(handle, 0u);
  int32_t count = -1;
  EXPECT_EQ(folioshot_pageCount(1, &count), Thumb_BadHandle);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(folioshot_convert(1, 72, 0, 0, "/tmp", 0, 0), Thumb_BadHandle);
  EXPECT_EQ(folioshot_close(1), Thumb_Failed);
  folioshot_shutdown();
}

}  // namespace
}  // namespace thumbtest
