// The core with the page kit, as the module runs it: real PDF pages, judged by pdfinfo
// and pdftoppm.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/tests/scratch_dir.h"
#include "reference_tools.h"
#include "thumbnailer/folioshot-calls.h"

namespace thumbtest {
namespace {

using pagekit::testing_support::fixture;
using pagekit::testing_support::InfoPage;
using pagekit::testing_support::RgbImage;

// Each test starts the server with a first argument of 2 and shuts it down in TearDown, which runs
// even when an assertion ends the test early.
class PageKitEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(folioshot_init(2, nullptr), Thumb_Ok); }
  void TearDown() override { folioshot_shutdown(); }

  platform::testing_support::ScratchDir scratch_;
};

// The page count must equal pdfinfo's number of pages. Every page converted at 72 dpi must match
// pdftoppm's rendering in width and height, both in the written PNG and in what
// folioshot_pageDimension reports.
TEST_F(PageKitEndToEnd, EveryPageIsWrittenAsPdftoppmRendersIt) {
  const std::string pdf = fixture("pages.pdf");
  std::vector<InfoPage> info;
  ASSERT_TRUE(pagekit::testing_support::pdfinfoPages(pdf, &info));
  ThumbHandle handle = 0;
  ASSERT_EQ(folioshot_load(pdf.c_str(), &handle, 30), Thumb_Ok);
  int32_t count = -1;
  ASSERT_EQ(folioshot_pageCount(handle, &count), Thumb_Ok);
  ASSERT_EQ(count, static_cast<int32_t>(info.size()));

  const int dpi = 72;
  const std::string out = scratch_.path() + "/pages";
  // A start of 0 and an end of -1 cover every page; the loop below reads each page's file.
  ASSERT_EQ(folioshot_convert(handle, dpi, 0, -1, out.c_str(), 30, 60), Thumb_Ok);
  for (int page = 0; page < count; ++page) {
    SCOPED_TRACE(page);
    RgbImage judge, written;
    ASSERT_TRUE(pagekit::testing_support::pdftoppmPage(pdf, page, dpi, &judge));
    char name[32];
    // Builds the four-digit "page-NNNN.png" name the core writes.
    snprintf(name, sizeof name, "/page-%04d.png", page);
    ASSERT_TRUE(pagekit::testing_support::readPng(out + name, &written));
    EXPECT_EQ(written.width, judge.width);
    EXPECT_EQ(written.height, judge.height);
    int32_t width = 0, height = 0;
    EXPECT_EQ(folioshot_pageDimension(handle, page, dpi, &width, &height), Thumb_Ok);
    EXPECT_EQ(static_cast<uint32_t>(width), judge.width);
    EXPECT_EQ(static_cast<uint32_t>(height), judge.height);
  }
  EXPECT_EQ(folioshot_close(handle), Thumb_Ok);
}

struct BrokenRow {
  const char* name;
  int32_t result;
};

class BrokenDocument : public PageKitEndToEnd, public ::testing::WithParamInterface<BrokenRow> {};

// A failed load leaves no usable handle: the page count call answers BadHandle and sets count to
// 0, replacing the -1.
TEST_P(BrokenDocument, FailsItsLoadWithTheKitsCode) {
  ThumbHandle handle = 0;
  EXPECT_EQ(folioshot_load(fixture(GetParam().name).c_str(), &handle, 30), GetParam().result);
  int32_t count = -1;
  EXPECT_EQ(folioshot_pageCount(handle, &count), Thumb_BadHandle);
  EXPECT_EQ(count, 0);
}

// Content the kit cannot recognise gives KitUnsupported, while truncated, pageless and missing
// files give KitFailed.
INSTANTIATE_TEST_SUITE_P(Fixtures, BrokenDocument,
                         ::testing::Values(BrokenRow{"garbage.pdf", Thumb_KitUnsupported},
                                           BrokenRow{"truncated.pdf", Thumb_KitFailed},
                                           BrokenRow{"nopages.pdf", Thumb_KitFailed},
                                           BrokenRow{"no-such-file.pdf", Thumb_KitFailed}));

}  // namespace
}  // namespace thumbtest
