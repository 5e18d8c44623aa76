// The thumbnail server: its start and end, the document slots and the handles.
#include <gtest/gtest.h>

#include "thumbnailer/tests/fake-kit.h"
#include "thumbnailer/tests/thumbnailer_test_support.h"
#include "thumbnailer/thumbnailer-main.h"

namespace thumbtest {
namespace {

// Handles keep their slot in their low 32 bits.
uint32_t slotOf(ThumbHandle handle) { return static_cast<uint32_t>(handle); }

// Returns only the status; the count itself is discarded.
int32_t pageCountOf(ThumbHandle handle) {
  uint32_t count = 0;
  return Thumbnailer_getPageCount(handle, &count);
}

// After each refused start no server exists, so the open fails and sets the handle from 7 to 0.
TEST(ThumbnailServer, RefusesSlotCountsBelowOne) {
  for (int32_t slots : {0, -1, INT32_MIN}) {
    EXPECT_EQ(Thumbnailer_initialise(slots), Thumb_Failed) << slots;
    // No server was left behind: an open has nowhere to go.
    ThumbHandle handle = 7;
    EXPECT_EQ(Thumbnailer_openDocument("x", 0, nullptr, nullptr, &handle), Thumb_Failed);
    EXPECT_EQ(handle, 0u);
  }
}

// With no server running, getPageCount leaves count at 99, and closing answers Failed rather than
// BadHandle. setFonts and shutdown must simply return.
TEST(ThumbnailServer, CallsWithoutAServerAnswerWithoutTouchingAnything) {
  uint32_t count = 99;
  EXPECT_EQ(Thumbnailer_getPageCount(1, &count), Thumb_BadHandle);
  EXPECT_EQ(count, 99u);
  EXPECT_EQ(Thumbnailer_closeDocument(1), Thumb_Failed);
  EXPECT_FALSE(Thumbnailer_isValidHandle(1));
  Thumbnailer_setFonts("/fonts", 0);
  Thumbnailer_shutdown();
}

// The refused second start must leave the running server serving its earlier handle.
TEST_F(ThumbnailerTest, ASecondStartIsRefusedAndTheFirstServerGoesOn) {
  ThumbHandle handle = load("pages 2");
  EXPECT_EQ(Thumbnailer_initialise(kSlots), Thumb_Failed);
  uint32_t count = 0;
  EXPECT_EQ(Thumbnailer_getPageCount(handle, &count), Thumb_Ok);
  EXPECT_EQ(count, 2u);
}

// Slots are given out lowest first, so kSlots loads get slots 0 to kSlots-1. When the table is
// full, open answers NoFreeSlot, zeroes the handle and never calls the completion. After closing
// slots 2 and then 1, the next two loads take slot 1 and then slot 2.
TEST_F(ThumbnailerTest, EverySlotTakenGivesNoFreeSlotAndACloseFreesTheLowest) {
  std::vector<ThumbHandle> handles;
  for (int i = 0; i < kSlots; ++i) handles.push_back(load("pages 1", "doc" + std::to_string(i) + ".fake"));
  for (int i = 0; i < kSlots; ++i) EXPECT_EQ(slotOf(handles[i]), static_cast<uint32_t>(i));

  Completions refused;
  ThumbHandle handle = 7;
  EXPECT_EQ(Thumbnailer_openDocument(path("doc0.fake").c_str(), 0, Completions::onLoad, &refused, &handle),
            Thumb_NoFreeSlot);
  EXPECT_EQ(handle, 0u);
  EXPECT_TRUE(refused.loads().empty()) << "a refused open must never complete";

  EXPECT_EQ(Thumbnailer_closeDocument(handles[2]), Thumb_Ok);
  EXPECT_EQ(Thumbnailer_closeDocument(handles[1]), Thumb_Ok);
  ThumbHandle reopened = load("pages 1", "again.fake");
  EXPECT_EQ(slotOf(reopened), 1u);
  EXPECT_EQ(slotOf(load("pages 1", "again2.fake")), 2u);
}

// The second document reuses the first one's slot yet gets a different handle, since the bits
// above the slot differ. All four stale handles must be refused by every call, and the output
// values must stay untouched. Handle 0 is answered Failed rather than BadHandle.
TEST_F(ThumbnailerTest, StaleAndUnknownHandlesAreRefused) {
  ThumbHandle first = load("pages 1");
  ASSERT_EQ(Thumbnailer_closeDocument(first), Thumb_Ok);
  // The same slot now holds another document; the old handle must not reach it.
  ThumbHandle second = load("pages 1", "second.fake");
  ASSERT_EQ(slotOf(second), slotOf(first));
  ASSERT_NE(second, first);

  Completions done;
  uint32_t width = 5, height = 5;
  // The closed document's handle, a made-up one, the open slot under another generation,
  // and the open generation in a slot past the table.
  ThumbHandle pastTheTable = (second & ~ThumbHandle{0xFFFFFFFF}) | kSlots;
  for (ThumbHandle stale : std::vector<ThumbHandle>{first, 12345, second + (ThumbHandle{1} << 32), pastTheTable}) {
    EXPECT_FALSE(Thumbnailer_isValidHandle(stale));
    EXPECT_EQ(pageCountOf(stale), Thumb_BadHandle);
    EXPECT_EQ(Thumbnailer_getPageDimension(stale, 0, 72, &width, &height), Thumb_BadHandle);
    EXPECT_EQ(convert(stale, 0, 0, path("out"), &done), Thumb_BadHandle);
    EXPECT_EQ(Thumbnailer_closeDocument(stale), Thumb_BadHandle);
  }
  EXPECT_EQ(width, 5u);
  EXPECT_EQ(height, 5u);
  EXPECT_EQ(Thumbnailer_closeDocument(0), Thumb_Failed);
  EXPECT_TRUE(Thumbnailer_isValidHandle(second));
  EXPECT_EQ(pageCountOf(second), Thumb_Ok);
}

// After a restart the old slot is given out again, but the old handle no longer matches it, so it
// is refused.
TEST_F(ThumbnailerTest, HandlesOfAnEarlierServerAreRefusedByTheNext) {
  ThumbHandle old = load("pages 1");
  Thumbnailer_shutdown();
  EXPECT_EQ(fakekit::liveInstances(), 0);
  ASSERT_EQ(Thumbnailer_initialise(kSlots), Thumb_Ok);
  ThumbHandle fresh = load("pages 1", "fresh.fake");
  EXPECT_EQ(slotOf(fresh), slotOf(old));
  EXPECT_EQ(pageCountOf(old), Thumb_BadHandle);
  EXPECT_EQ(pageCountOf(fresh), Thumb_Ok);
}

// Page 1 stalls inside the kit. Shutdown must answer it as Closed and final, send no report for
// page 2, and leave no fake kit instance alive.
TEST_F(ThumbnailerTest, ShutdownClosesOpenDocumentsAndEndsTheirWaits) {
  ThumbHandle handle = load("pages 3\nrender 1 stall");
  Completions done;
  ASSERT_EQ(convert(handle, 0, 2, path("out"), &done), Thumb_Ok);
  fakekit::waitForEntry("render 1");
  Thumbnailer_shutdown();
  std::vector<PageDone> pages = done.waitFinals();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].result, Thumb_Closed);
  EXPECT_EQ(pages[1].final, 1);
  EXPECT_EQ(fakekit::liveInstances(), 0);
}

struct FontsRow {
  const char* path;
  const char* setting;  // null: no fonts directory is set
};

class FontsDirectory : public ThumbnailerTest, public ::testing::WithParamInterface<FontsRow> {};

// Each document's kit gets the directory as its setting, ending in a slash.
TEST_P(FontsDirectory, IsHandedToEachKitEndingInASlash) {
  Thumbnailer_setFonts(GetParam().path, 0);
  load("pages 1");
  load("pages 1", "second.fake");
  // Only the fonts-directory string settings are picked from the journal, one per loaded document.
  std::vector<std::string> settings = fakekit::journalOf("setString Picsel_fontsDirectory");
  if (GetParam().setting) {
    EXPECT_EQ(settings, std::vector<std::string>(2, std::string("setString Picsel_fontsDirectory ") +
                                                        GetParam().setting));
  } else {
    EXPECT_TRUE(settings.empty());
  }
}

// A slash is added only when missing, so "" becomes "/". A null path sets nothing.
INSTANTIATE_TEST_SUITE_P(Paths, FontsDirectory,
                         ::testing::Values(FontsRow{"/usr/share/fonts", "/usr/share/fonts/"},
                                           FontsRow{"/usr/share/fonts/", "/usr/share/fonts/"},
                                           FontsRow{"", "/"}, FontsRow{nullptr, nullptr}));

}  // namespace
}  // namespace thumbtest
