// Page files: their names, the pages of a range, the destination folder, and what is
// left on disk when a page can't be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "securefs.h"
#include "thumbnailer/page-output.h"
#include "thumbnailer/tests/fake-kit.h"
#include "thumbnailer/tests/thumbnailer_test_support.h"
#include "thumbnailer/thumbnailer-main.h"

namespace thumbtest {
namespace {

// A page file name is the folder, then "/page-", then the page number zero-padded to four digits,
// then the format's extension. Wider numbers such as 12345 keep all their digits. Format index 3
// has no extension, and ConvertArguments below shows convert refusing that index.
TEST(PageFileName, IsFolderPageAndExtension) {
  EXPECT_EQ(pageFileName("D", 7, KitFormat_Png), "D/page-0007.png");
  EXPECT_EQ(pageFileName("/out", 0, KitFormat_Rgb565), "/out/page-0000.rgb565");
  EXPECT_EQ(pageFileName("/out", 12345, KitFormat_Jpeg), "/out/page-12345.jpg");
  EXPECT_EQ(pageFileExtension(3), nullptr);
}

// Converts pages 0 to 2 at 150 dpi. Each completion must carry its page, Ok and its file name, and
// final is set only on page 2. Each file must hold exactly the fake kit's image for that page and
// dpi, and the kit must render the pages in order 0, 1, 2.
TEST_F(ThumbnailerTest, EveryPageOfARangeIsWrittenToItsFile) {
  ThumbHandle handle = load("pages 3");
  Completions done;
  ASSERT_EQ(convert(handle, 0, 2, path("out"), &done, 0, 0, 150), Thumb_Ok);
  std::vector<PageDone> pages = done.waitFinals();
  ASSERT_EQ(pages.size(), 3u);
  for (uint32_t page = 0; page < 3; ++page) {
    // The "page-000" prefix is only correct while page is a single digit, which holds for this
    // three-page document.
    std::string file = path("out/page-000" + std::to_string(page) + ".png");
    EXPECT_EQ(pages[page].page, page);
    EXPECT_EQ(pages[page].result, Thumb_Ok);
    EXPECT_EQ(pages[page].fileName, file);
    EXPECT_EQ(pages[page].final, page == 2 ? 1 : 0);
    EXPECT_EQ(readFile(file), fakekit::pageImage(page, 150));
  }
  EXPECT_EQ(fakekit::journalOf("render"),
            (std::vector<std::string>{"render 0 5000 5000 150 1 0", "render 1 5000 5000 150 1 0",
                                      "render 2 5000 5000 150 1 0"}));
}

struct RangeRow {
  uint32_t start;
  uint32_t end;
  int32_t result;
  std::vector<uint32_t> pages;  // the pages converted, the last one final
};

class PageRange : public ThumbnailerTest, public ::testing::WithParamInterface<RangeRow> {};

// On a three-page document the end is clipped to the last page, so 1..99 converts pages 1 and 2. A
// start at or past the page count, or a start after the end, fails at once.
TEST_P(PageRange, IsClippedToTheDocument) {
  ThumbHandle handle = load("pages 3");
  Completions done;
  ASSERT_EQ(convert(handle, GetParam().start, GetParam().end, path("out"), &done), GetParam().result);
  // A refused range must never reach the kit, so no render entry may appear in the journal.
  if (GetParam().result != Thumb_Ok) {
    EXPECT_TRUE(fakekit::journalOf("render").empty());
    return;
  }
  std::vector<PageDone> pages = done.waitFinals();
  ASSERT_EQ(pages.size(), GetParam().pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].page, GetParam().pages[i]);
    EXPECT_EQ(pages[i].final, i + 1 == pages.size() ? 1 : 0);
  }
}

// An end of 0xFFFFFFFF covers the whole document. A start of 3 equals the page count, so it is
// refused, as is a start of 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(Ranges, PageRange,
                         ::testing::Values(RangeRow{1, 99, Thumb_Ok, {1, 2}}, RangeRow{0, 0xFFFFFFFF, Thumb_Ok, {0, 1, 2}},
                                           RangeRow{2, 2, Thumb_Ok, {2}}, RangeRow{5, 2, Thumb_Failed, {}},
                                           RangeRow{3, 0x7FFFFFFF, Thumb_Failed, {}},
                                           RangeRow{0xFFFFFFFF, 1, Thumb_Failed, {}}));

struct ArgumentRow {
  uint32_t dpi;
  uint32_t maxSide;
  uint32_t formatIndex;
  int32_t result;
};

class ConvertArguments : public ThumbnailerTest, public ::testing::WithParamInterface<ArgumentRow> {};

// The rows show the side limit depends on dpi. With dpi 0 a side of 10000 passes and 10001 fails,
// yet with dpi 1000 a side of 20000 passes. dpi 1001 and format index 3 are refused. Every refusal
// comes back from Thumbnailer_convert itself, before any folder is made.
TEST_P(ConvertArguments, AreCheckedBeforeAnythingIsQueued) {
  ThumbHandle handle = load("pages 1");
  Completions done;
  ThumbConversion c;
  c.maxWidth = c.maxHeight = GetParam().maxSide;
  c.dpi = GetParam().dpi;
  c.formatIndex = GetParam().formatIndex;
  std::string out = path("out");
  // destination points into out, which lives until the test ends, so it outlasts the conversion.
  c.destination = out.c_str();
  c.completion = Completions::onPage;
  c.completionData = &done;
  ASSERT_EQ(Thumbnailer_convert(handle, c), GetParam().result);
  if (GetParam().result == Thumb_Ok) {
    EXPECT_EQ(done.waitFinals()[0].result, Thumb_Ok);
  } else {
    // A refused conversion must not even create its destination folder.
    EXPECT_FALSE(fileExists(out));
  }
}

INSTANTIATE_TEST_SUITE_P(Values, ConvertArguments,
                         ::testing::Values(ArgumentRow{0, 10000, KitFormat_Png, Thumb_Ok},
                                           ArgumentRow{0, 10001, KitFormat_Png, Thumb_Failed},
                                           ArgumentRow{1000, 20000, KitFormat_Jpeg, Thumb_Ok},
                                           ArgumentRow{1001, 100, KitFormat_Png, Thumb_Failed},
                                           ArgumentRow{72, 100, 3, Thumb_Failed}));

// The fake kit holds page 0 of the first conversion. While that conversion's page 1 is still
// queued, a second conversion on the same handle is refused rather than queued behind it. Once the
// first finishes, the same request succeeds, and the refused one never reports any page.
TEST_F(ThumbnailerTest, AConversionWaitsForNoOther) {
  ThumbHandle handle = load("pages 3\nrender 0 hold");
  Completions first, second, third;
  ASSERT_EQ(convert(handle, 0, 1, path("out"), &first), Thumb_Ok);
  // Waiting for the render entry makes sure the first conversion is inside the kit before the
  // second one is asked for.
  fakekit::waitForEntry("render 0");
  // Page 1 of the first still waits in the queue.
  EXPECT_EQ(convert(handle, 2, 2, path("out"), &second), Thumb_Failed);
  fakekit::release();
  first.waitFinals();
  ASSERT_EQ(convert(handle, 2, 2, path("out"), &third), Thumb_Ok);
  EXPECT_EQ(third.waitFinals()[0].result, Thumb_Ok);
  EXPECT_TRUE(second.pages().empty());
}

struct DestinationRow {
  const char* destination;  // under the scratch folder, whose "secure" the store claims
  const char* folder;       // where the page goes
  const char* neverMade;    // a folder the spelling names on the way; null: none
};

// Gives gtest a readable label for each case: its destination spelling.
void PrintTo(const DestinationRow& row, std::ostream* out) { *out << row.destination; }

class Destination : public ThumbnailerTest, public ::testing::WithParamInterface<DestinationRow> {};

// The folders made are those of the destination as every file call reads it: normalised
// first, so a folder that ".." leaves is never made, nor one the store claims.
TEST_P(Destination, IsMadeWhenMissingAsItsNormalFormNamesIt) {
  const DestinationRow& row = GetParam();
  // The store claims the scratch folder "secure" and keeps its files under "backing".
  ASSERT_EQ(SecureFs_configure(path("secure").c_str(), path("backing").c_str()), 0);
  ThumbHandle handle = load("pages 1");
  Completions done;
  int32_t converted = convert(handle, 0, 0, path(row.destination), &done);
  // Waits only when the conversion was accepted, since a refused conversion reports no pages (see
  // ADestinationUnderAFileIsRefused).
  if (converted == Thumb_Ok) {
    EXPECT_EQ(done.waitFinals()[0].result, Thumb_Ok);
  }
  // The store is unconfigured before the checks, so it does not carry over into later tests.
  SecureFs_configure(nullptr, nullptr);
  EXPECT_EQ(converted, Thumb_Ok);
  EXPECT_TRUE(fileExists(path(row.folder) + "/page-0000.png"));
  if (row.neverMade) {
    EXPECT_FALSE(fileExists(path(row.neverMade)));
  }
  // An empty backing folder shows that "secure/../out" was normalised to "out" and never handed to
  // the store.
  EXPECT_TRUE(std::filesystem::is_empty(path("backing"))) << "nothing went into the store";
}

// "a//b/./c/" collapses to a/b/c, and "stray/../out" writes to out without ever creating stray.
INSTANTIATE_TEST_SUITE_P(Spellings, Destination,
                         ::testing::Values(DestinationRow{"a/b/c", "a/b/c", nullptr},
                                           DestinationRow{"a//b/./c/", "a/b/c", nullptr},
                                           DestinationRow{"stray/../out", "out", "stray"},
                                           DestinationRow{"secure/../out", "out", "secure"}));

// A destination whose parent is a regular file makes convert fail at once, with no page reported.
TEST_F(ThumbnailerTest, ADestinationUnderAFileIsRefused) {
  ThumbHandle handle = load("pages 1");
  scratch_.writeFile("plain", "not a folder");
  Completions done;
  EXPECT_EQ(convert(handle, 0, 0, path("plain/out"), &done), Thumb_Failed);
  EXPECT_TRUE(done.pages().empty());
}

// The old 4096-byte file must be truncated, so the result is exactly page 0's image at 96 dpi with
// no leftover tail of 'x' bytes.
TEST_F(ThumbnailerTest, APageOverALongerFileLeavesExactlyThePage) {
  ThumbHandle handle = load("pages 1");
  scratch_.writeFile("out/page-0000.png", std::string(4096, 'x'));
  Completions done;
  ASSERT_EQ(convert(handle, 0, 0, path("out"), &done), Thumb_Ok);
  done.waitFinals();
  EXPECT_EQ(readFile(path("out/page-0000.png")), fakekit::pageImage(0, 96));
}

// Lowers the process's file size limit for its life: a write past it stops short (its
// signal ignored meanwhile).
class FileSizeLimit {
 public:
  // Saves the current limit and ignores SIGXFSZ, so a write past the lowered limit comes back
  // short instead of killing the test process. Only the soft limit is lowered.
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  // Restores the limit before the signal handler, so no write can exceed the lowered limit while
  // the default SIGXFSZ action is back in place.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

 private:
  // The limits as they were before, restored on destruction.
  struct rlimit saved_;
  // The SIGXFSZ handler that was in place, put back on destruction.
  void (*previous_)(int);
};

// The fake kit renders page 1 as 100000 bytes, twice the 50000-byte limit set below. Page 1 must
// fail with an empty file name, page 2 must still be written, and the folder must end with only
// pages 0 and 2: neither the partial page 1 nor the older page-0001.png remains.
TEST_F(ThumbnailerTest, APageThatCantBeWrittenFailsAndLeavesNoFile) {
  // Page 1 is larger than the file size limit lets a file grow, so its write stops short.
  ThumbHandle handle = load("pages 3\nrender 1 bytes 100000");
  scratch_.writeFile("out/page-0001.png", "an older page 1");
  Completions done;
  std::vector<PageDone> pages;
  {
    // The inner scope restores the file size limit before the results are checked and the folder
    // is listed.
    FileSizeLimit limit(50000);
    ASSERT_EQ(convert(handle, 0, 2, path("out"), &done), Thumb_Ok);
    pages = done.waitFinals();
  }
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[1].result, Thumb_Failed);
  EXPECT_EQ(pages[1].fileName, "");
  EXPECT_EQ(pages[2].result, Thumb_Ok);
  // Neither the part of page 1 nor the older page is left.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(path("out"))) {
    left.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no particular order, so the names are sorted before they are
  // compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"page-0000.png", "page-0002.png"}));
}

// With the store claiming "secure", the document is read from its bytes in backing/doc.fake, and
// pages asked for under secure/pages land in backing/pages. No real file is left under
// secure/pages.
TEST_F(ThumbnailerTest, DocumentsAndPagesOfTheSecureStoreGoThroughTheStore) {
  ASSERT_EQ(SecureFs_configure(path("secure").c_str(), path("backing").c_str()), 0);
  // The store keeps the document's bytes in its backing folder; the kit reads it by the
  // store's name for it.
  scratch_.writeFile("backing/doc.fake", "pages 2");
  Completions loaded;
  ThumbHandle handle = open(path("secure/doc.fake"), &loaded);
  ASSERT_EQ(loaded.waitLoad(), Thumb_Ok);

  Completions done;
  ASSERT_EQ(convert(handle, 0, 1, path("secure/pages"), &done), Thumb_Ok);
  std::vector<PageDone> pages = done.waitFinals();
  // The store is unconfigured before the checks, which then read the real backing files directly.
  SecureFs_configure(nullptr, nullptr);
  ASSERT_EQ(pages.size(), 2u);
  for (uint32_t page : {0u, 1u}) {
    EXPECT_EQ(pages[page].result, Thumb_Ok);
    std::string name = "/page-000" + std::to_string(page) + ".png";
    EXPECT_EQ(readFile(path("backing/pages") + name), fakekit::pageImage(page, 96));
    EXPECT_FALSE(fileExists(path("secure/pages") + name));
  }
}

}  // namespace
}  // namespace thumbtest
