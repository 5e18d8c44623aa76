// What the kit is told when it starts, how its load reports finish a load, and the
// memory it may borrow.
#include <gtest/gtest.h>

#include "thumbnailer/alien-context.h"
#include "thumbnailer/context-key.h"
#include "thumbnailer/tests/fake-kit.h"
#include "thumbnailer/tests/thumbnailer_test_support.h"
#include "thumbnailer/thumbnailer-main.h"
#include "thumbnailer/windows-alien/platform-thread.h"

namespace thumbtest {
namespace {

using Entries = std::vector<std::string>;

// Loads a one-page document and compares the integer settings the kit received as an ordered list,
// so any added, dropped or reordered setInt call fails; exactly one fileSetup entry must be
// journalled, with the values shown.
TEST_F(ThumbnailerTest, TheKitGetsItsSettingsAndFileSetup) {
  load("pages 1");
  EXPECT_EQ(fakekit::journalOf("setInt"),
            (Entries{"setInt Picsel_thumbnailsMaxScaled 0", "setInt Picsel_showBlankThumbnail 0",
                     "setInt Picsel_enableThumbnails 0", "setInt FV_StaticSubsampleThresholdOverride 1000",
                     "setInt FV_singlePageLoad 1"}));
  EXPECT_EQ(fakekit::journalOf("fileSetup"), Entries{"fileSetup 0 50"});
}

// One case: the fonts directory, the flags handed to Thumbnailer_setFonts, and the font entries
// the kit journal must then hold, in that order.
struct FontRow {
  const char* directory;  // null: none
  uint32_t flags;
  Entries fonts;
};

class FontSets : public ThumbnailerTest, public ::testing::WithParamInterface<FontRow> {};

// Thumbnailer_setFonts runs before the load, so the font entries journalled during that load must
// equal the row's list exactly, both in content and in order.
TEST_P(FontSets, FollowTheFlagsOfAFontsDirectory) {
  Thumbnailer_setFonts(GetParam().directory, GetParam().flags);
  load("pages 1");
  EXPECT_EQ(fakekit::journalOf("fonts"), GetParam().fonts);
}

// The rows pin which font sets appear and in what order. The first row, with flags 0, gets only
// "extra" and "standard". The third row expects neither of those two, only the four sets listed.
INSTANTIATE_TEST_SUITE_P(
    Flags, FontSets,
    ::testing::Values(FontRow{"/fonts", 0, {"fonts extra", "fonts standard"}},
                      FontRow{"/fonts", 0x2 | 0x10,
                              {"fonts korean", "fonts korean-cmaps", "fonts traditional-chinese",
                               "fonts traditional-chinese-cmaps", "fonts extra", "fonts standard"}},
                      FontRow{"/fonts", 0x4 | 0x8 | 0x1 | 0x4000,
                              {"fonts japanese", "fonts japanese-cmaps", "fonts simplified-chinese",
                               "fonts simplified-chinese-cmaps"}},
                      // Without a fonts directory the flags count for nothing.
                      FontRow{nullptr, 0x2 | 0x1, {"fonts extra", "fonts standard"}}));

// name is the document file name given to load; singlePageLoad says whether "setInt
// FV_singlePageLoad 1" must be journalled for it.
struct SinglePageRow {
  const char* name;
  bool singlePageLoad;
};

class SinglePageLoad : public ThumbnailerTest, public ::testing::WithParamInterface<SinglePageRow> {};

// For spreadsheets expected stays empty, so the test demands no FV_singlePageLoad entry at all,
// not merely a different value.
TEST_P(SinglePageLoad, IsSetForEverythingButSpreadsheets) {
  load("pages 1", GetParam().name);
  Entries expected;
  if (GetParam().singlePageLoad) expected.push_back("setInt FV_singlePageLoad 1");
  EXPECT_EQ(fakekit::journalOf("setInt FV_singlePageLoad"), expected);
}

// The rows show the extension match ignores case ("sheet.XLSX", "sheet.XlS"), while a bare "xls"
// with no dot still gets the setting.
INSTANTIATE_TEST_SUITE_P(Names, SinglePageLoad,
                         ::testing::Values(SinglePageRow{"sheet.xls", false}, SinglePageRow{"sheet.XLSX", false},
                                           SinglePageRow{"sheet.XlS", false}, SinglePageRow{"xls", true},
                                           SinglePageRow{"letter.doc", true}));

// The parameter is the "order" line of the fake document's script: the sequence in which the fake
// kit sends its load reports.
class LoadReports : public ThumbnailerTest, public ::testing::WithParamInterface<const char*> {};

// Whatever the order, and even with repeated reports, the load completes Ok with the script's mime
// type. The close comes before the count of loads, so a second completion arriving after waitLoad
// returned would still be counted.
TEST_P(LoadReports, FinishTheLoadOnceInAnyOrder) {
  Completions done;
  ThumbHandle handle = open(document("doc.fake", std::string("pages 3\nmime application/pdf\norder ") + GetParam()), &done);
  EXPECT_EQ(done.waitLoad(), Thumb_Ok);
  EXPECT_EQ(done.mime(), "application/pdf");
  ASSERT_EQ(Thumbnailer_closeDocument(handle), Thumb_Ok);
  EXPECT_EQ(done.loads().size(), 1u);
}

// The last two orders repeat "info" and "count", so duplicate reports must not finish the load a
// second time.
INSTANTIATE_TEST_SUITE_P(Orders, LoadReports,
                         ::testing::Values("loaded info count", "count info loaded", "info count loaded",
                                           "loaded count info info", "count loaded count info"));

class EmptyDocument : public ThumbnailerTest, public ::testing::WithParamInterface<const char*> {};

// A page count of zero or below fails the load, and the handle it produced is then refused as bad.
TEST_P(EmptyDocument, FailsItsLoad) {
  Completions done;
  ThumbHandle handle = open(document("doc.fake", GetParam()), &done);
  EXPECT_EQ(done.waitLoad(), Thumb_Failed);
  uint32_t count = 5;
  EXPECT_EQ(Thumbnailer_getPageCount(handle, &count), Thumb_BadHandle);
}

// The third script sends every load report yet still fails, so the reported page count, not the
// arrival of the reports, decides the result.
INSTANTIATE_TEST_SUITE_P(Counts, EmptyDocument,
                         ::testing::Values("pages 0", "pages -4", "pages 0\norder count info loaded"));

// No file exists at this path, so the kit cannot open it and the load completes as Failed.
TEST_F(ThumbnailerTest, ADocumentTheKitCantOpenFailsItsLoad) {
  Completions done;
  open(path("missing.fake"), &done);
  EXPECT_EQ(done.waitLoad(), Thumb_Failed);
}

// The allocator, called as the kit calls it: on a thread that works for a document.
class KitMemory : public ::testing::Test {
 protected:
  // Stores &document_ under the process context key, so allocator calls made on this test thread
  // are charged to document_.kitBytes, as on a document's thread.
  void SetUp() override {
    ASSERT_EQ(processContextKey(&key_), 0);
    PlatformThread_setValue(key_, &document_);
  }
  // Clears the thread value so no later code on this thread finds a pointer into this fixture
  // after it is destroyed.
  void TearDown() override { PlatformThread_setValue(key_, nullptr); }

  PlatformThreadKey key_ = 0;
  // Its kitBytes is the counter that the allocator raises and that AlienMemory_free lowers again.
  alienContext document_;
};

// held is kitBytes before the call, asked is the requested size, and granted says whether a block
// must come back.
struct MemoryRow {
  uint32_t held;
  uint32_t asked;
  bool granted;
};

class KitMemoryCap : public KitMemory, public ::testing::WithParamInterface<MemoryRow> {};

// The cap is 0x20000000 bytes. With 0x1FFFFFA0 held, asking for 96 reaches exactly 0x20000000 and
// is granted, while asking for 100 passes it by 4 and is refused. A refusal leaves kitBytes
// unchanged. A grant adds the size, is aligned for max_align_t, and freeing it takes the same
// amount back off.
TEST_P(KitMemoryCap, RefusesWhatWouldPassHalfAGigabyte) {
  document_.kitBytes = GetParam().held;
  // AlienMemory_malloc takes the requested size through a pointer.
  void* block = AlienMemory_malloc(&GetParam().asked);
  EXPECT_EQ(block != nullptr, GetParam().granted);
  if (!block) {
    EXPECT_EQ(document_.kitBytes, GetParam().held);
    return;
  }
  EXPECT_EQ(document_.kitBytes, GetParam().held + GetParam().asked);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
  AlienMemory_free(block);
  EXPECT_EQ(document_.kitBytes, GetParam().held);
}

// Zero bytes with nothing held is granted and adds nothing. For the wrapping rows, 0x20 +
// 0xFFFFFFF0 is 0x100000010, which would wrap to 0x10 in 32 bits. 0xFFFFFFFF alone is already far
// past the cap.
INSTANTIATE_TEST_SUITE_P(Sizes, KitMemoryCap,
                         ::testing::Values(MemoryRow{0x1FFFFFA0, 100, false}, MemoryRow{0x1FFFFFA0, 96, true},
                                           MemoryRow{0, 0, true},
                                           // Summed in 32 bits these would wrap below the cap.
                                           MemoryRow{0x20, 0xFFFFFFF0, false}, MemoryRow{0, 0xFFFFFFFF, false}));

// Freeing null returns without changing the counter.
TEST_F(KitMemory, FreeingNothingIsNothing) {
  AlienMemory_free(nullptr);
  EXPECT_EQ(document_.kitBytes, 0u);
}

}  // namespace
}  // namespace thumbtest
