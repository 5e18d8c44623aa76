// The page kit through its operations, driven by a stand-in worker: loads, page sizes and
// pages as pdfinfo and pdftoppm see them, the errors of broken documents, and a slow page
// cut off by its time-out.
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "platform/tests/scratch_dir.h"
#include "securefs.h"

#include "kit_host.h"
#include "reference_tools.h"
#include "render_engine.h"

namespace pagekit {
namespace {

using testing_support::fixture;
using testing_support::KitHost;
using Report = KitHost::Report;

// Long enough for any machine to answer what is not meant to time out.
constexpr int kPatienceMs = 60000;

// Renders a page through the host and decodes the PNG the kit handed over.
void renderImage(KitHost* host, uint32_t page, uint32_t maxWidth, uint32_t maxHeight, uint32_t dpi,
                 testing_support::RgbImage* image) {
  std::vector<unsigned char> png;
  ASSERT_EQ(host->render(page, maxWidth, maxHeight, dpi, kPatienceMs, &png), KitHost::kOk);
  ASSERT_TRUE(testing_support::decodePng(png, image));
}

class PageKitTest : public ::testing::Test {
 protected:
  void TearDown() override {
    host_.shutdown();
    EXPECT_TRUE(host_.callbacksOnHostThread()) << "the kit called back from a thread of its own";
    EXPECT_EQ(host_.hostBytes(), 0u) << "host memory left with the kit";
  }

  void loadOrFail(const std::string& name) {
    ASSERT_TRUE(host_.started());
    ASSERT_EQ(host_.load(fixture(name), kPatienceMs), KitHost::kOk);
  }

  KitHost host_;
};

TEST_F(PageKitTest, LoadReportsReadyThenDocumentPagesAndMimeType) {
  ASSERT_NO_FATAL_FAILURE(loadOrFail("pages.pdf"));
  std::vector<testing_support::InfoPage> info;
  ASSERT_TRUE(testing_support::pdfinfoPages(fixture("pages.pdf"), &info));
  EXPECT_EQ(host_.pageCount(), int(info.size()));
  EXPECT_EQ(host_.mimeType(), "application/pdf");
  const auto& reports = host_.reports();
  ASSERT_GE(reports.size(), 4u);
  EXPECT_EQ(reports[0].code, uint32_t(KitEvent_Ready));
  EXPECT_EQ(host_.count(Report::kEvent, KitEvent_DocumentLoaded), 1);
  EXPECT_EQ(host_.count(Report::kEvent, KitEvent_DocumentInfo), 1);
  EXPECT_EQ(host_.count(Report::kPageCount, info.size()), 1);

  host_.shutdown();
  EXPECT_EQ(host_.reports().back().code, uint32_t(KitEvent_ShutDown));
}

// A document the secure store claims is read through the store: the file system has
// nothing at its path.
TEST_F(PageKitTest, ReadsDocumentsOfTheSecureStore) {
  platform::testing_support::ScratchDir scratch;
  const std::string root = scratch.path() + "/secure";
  ASSERT_EQ(SecureFs_configure(root.c_str(), (scratch.path() + "/backing").c_str()), 0);
  const std::string path = root + "/in/pages.pdf";
  std::vector<char> bytes = testing_support::fixtureBytes("pages.pdf");
  SecureFsHandle file = SecureFs_fileOpen(path.c_str(), SecureFs_Write | SecureFs_Create);
  ASSERT_NE(file, 0u);
  ASSERT_EQ(SecureFs_fileWrite(file, bytes.data(), uint32_t(bytes.size())), int32_t(bytes.size()));
  ASSERT_EQ(SecureFs_fileClose(file), 0);
  ASSERT_FALSE(std::filesystem::exists(path));

  EXPECT_EQ(host_.load(path, kPatienceMs), KitHost::kOk);
  EXPECT_EQ(host_.pageCount(), 6);
  testing_support::RgbImage image;
  ASSERT_NO_FATAL_FAILURE(renderImage(&host_, 3, 5000, 5000, 72, &image));
  EXPECT_EQ(image.width, 200u);
  EXPECT_EQ(image.height, 300u);
  SecureFs_configure(nullptr, nullptr);
}

// Every broken document ends its load with one kit error, never a hang or a page count.
TEST_F(PageKitTest, BrokenDocumentsFailTheirLoad) {
  struct Case {
    const char* name;
    int result;
  };
  for (Case c : {Case{"garbage.pdf", KitHost::kKitUnsupported}, Case{"empty.pdf", KitHost::kKitUnsupported},
                 Case{"truncated.pdf", KitHost::kKitFailed}, Case{"nopages.pdf", KitHost::kKitFailed},
                 Case{"no-such-file.pdf", KitHost::kKitFailed}}) {
    SCOPED_TRACE(c.name);
    KitHost host;
    ASSERT_TRUE(host.started());
    EXPECT_EQ(host.load(fixture(c.name), kPatienceMs), c.result);
    EXPECT_EQ(host.count(Report::kPageCount, 0) + host.count(Report::kEvent, KitEvent_DocumentLoaded), 0);
    uint32_t width, height;
    EXPECT_EQ(host.pageSize(0, 72, &width, &height), KitHost::kRefused) << "no document, no page";
    host.shutdown();
    EXPECT_TRUE(host.callbacksOnHostThread());
  }
}

// A document larger than the slices the kit reads a tick is read whole.
TEST_F(PageKitTest, ReadsLargeDocuments) {
  ASSERT_NO_FATAL_FAILURE(loadOrFail("large.pdf"));
  EXPECT_EQ(host_.pageCount(), 1);
  std::vector<unsigned char> png;
  EXPECT_EQ(host_.render(0, 5000, 5000, 72, kPatienceMs, &png), KitHost::kOk);
}

TEST_F(PageKitTest, SecondLoadIsRefused) {
  ASSERT_NO_FATAL_FAILURE(loadOrFail("single.pdf"));
  EXPECT_EQ(host_.load(fixture("pages.pdf"), kPatienceMs), KitHost::kRefused);
}

// Page sizes are pdfinfo's page sizes times dpi/72, rounded up as pdftoppm rounds, with
// the page's rotation applied.
TEST_F(PageKitTest, PageSizesFollowPdfinfo) {
  ASSERT_NO_FATAL_FAILURE(loadOrFail("pages.pdf"));
  std::vector<testing_support::InfoPage> info;
  ASSERT_TRUE(testing_support::pdfinfoPages(fixture("pages.pdf"), &info));
  for (uint32_t dpi : {72u, 100u, 37u, 150u, 1000u}) {
    for (uint32_t page = 0; page < info.size(); ++page) {
      SCOPED_TRACE("page " + std::to_string(page) + " at " + std::to_string(dpi) + " dpi");
      double width = info[page].widthPt, height = info[page].heightPt;
      if (info[page].rotation % 180) std::swap(width, height);
      uint32_t gotWidth, gotHeight;
      ASSERT_EQ(host_.pageSize(page, dpi, &gotWidth, &gotHeight), KitHost::kOk);
      // pdftoppm multiplies first: 792 pt at 150 dpi is 1650 pixels, not 1651.
      EXPECT_EQ(gotWidth, uint32_t(std::ceil(width * dpi / 72.0)));
      EXPECT_EQ(gotHeight, uint32_t(std::ceil(height * dpi / 72.0)));
    }
  }
  uint32_t width, height;
  EXPECT_EQ(host_.pageSize(info.size(), 72, &width, &height), KitHost::kRefused);
  EXPECT_EQ(host_.pageSize(0, 0, &width, &height), KitHost::kRefused);
}

// Pages as pdftoppm renders them: the same size, and the rectangles' colours at their
// centres.
TEST_F(PageKitTest, RendersPagesAsPdftoppm) {
  ASSERT_NO_FATAL_FAILURE(loadOrFail("pages.pdf"));
  std::vector<testing_support::InfoPage> info;
  ASSERT_TRUE(testing_support::pdfinfoPages(fixture("pages.pdf"), &info));
  const int dpi = 100;
  for (uint32_t page = 0; page < info.size(); ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    testing_support::RgbImage ours, judge;
    ASSERT_NO_FATAL_FAILURE(renderImage(&host_, page, 5000, 5000, dpi, &ours));
    ASSERT_TRUE(testing_support::pdftoppmPage(fixture("pages.pdf"), page, dpi, &judge));
    ASSERT_EQ(ours.width, judge.width);
    ASSERT_EQ(ours.height, judge.height);
    for (const auto& rect : testing_support::fixtureRects("pages.pdf", page)) {
      uint32_t x, y;
      if (!testing_support::centrePixel(rect, info[page], ours, &x, &y)) continue;
      EXPECT_EQ(ours.at(x, y), rect.colour);
      EXPECT_EQ(judge.at(x, y), rect.colour);
    }
  }
  EXPECT_EQ(host_.count(Report::kEvent, KitEvent_ThumbnailReady), int(info.size()));
}

// A page larger than the box shrinks into it and keeps its proportions; dpi 0 fills it.
TEST_F(PageKitTest, FitsPagesIntoTheBox) {
  ASSERT_NO_FATAL_FAILURE(loadOrFail("pages.pdf"));
  struct Case {
    uint32_t page, maxWidth, maxHeight, dpi, width, height;
  };
  for (Case c : {Case{1, 306, 306, 300, 237, 306}, Case{2, 500, 100, 150, 67, 100},
                 Case{0, 400, 400, 0, 400, 200}, Case{1, 0, 396, 0, 306, 396}}) {
    SCOPED_TRACE("page " + std::to_string(c.page) + " into " + std::to_string(c.maxWidth) + "x" +
                 std::to_string(c.maxHeight) + " at " + std::to_string(c.dpi) + " dpi");
    testing_support::RgbImage image;
    ASSERT_NO_FATAL_FAILURE(renderImage(&host_, c.page, c.maxWidth, c.maxHeight, c.dpi, &image));
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
  }
}

TEST_F(PageKitTest, RefusesWhatItCannotRender) {
  ASSERT_NO_FATAL_FAILURE(loadOrFail("pages.pdf"));
  struct Case {
    const char* what;
    uint32_t page, maxWidth, maxHeight, dpi, format;
    int result;
  };
  for (Case c : {Case{"a page past the end", 6, 5000, 5000, 72, KitFormat_Png, KitHost::kRefused},
                 Case{"RGB 565", 0, 5000, 5000, 72, KitFormat_Rgb565, KitHost::kRefused},
                 Case{"JPEG", 0, 5000, 5000, 72, KitFormat_Jpeg, KitHost::kRefused},
                 Case{"dpi 0 without a box", 0, 0, 0, 0, KitFormat_Png, KitHost::kRefused},
                 Case{"a bitmap of 93 million pixels", 1, 0, 0, 1000, KitFormat_Png, KitHost::kKitNoMemory}}) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> png;
    EXPECT_EQ(host_.render(c.page, c.maxWidth, c.maxHeight, c.dpi, kPatienceMs, &png, c.format), c.result);
    EXPECT_TRUE(png.empty());
  }
  // The kit still renders after all that.
  std::vector<unsigned char> png;
  EXPECT_EQ(host_.render(0, 5000, 5000, 72, kPatienceMs, &png), KitHost::kOk);
}

// The page image goes through the host's allocator, so the host's cap holds.
TEST_F(PageKitTest, HostMemoryCapFailsThePage) {
  ASSERT_NO_FATAL_FAILURE(loadOrFail("pages.pdf"));
  host_.setMemoryCap(64);
  std::vector<unsigned char> png;
  EXPECT_EQ(host_.render(1, 5000, 5000, 72, kPatienceMs, &png), KitHost::kKitNoMemory);
  host_.setMemoryCap(0);
  EXPECT_EQ(host_.render(1, 5000, 5000, 72, kPatienceMs, &png), KitHost::kOk);
}

// The document's bytes are host memory, within the host's cap for the document: one past
// the cap fails its load at once, and one within it is held in the host's memory until
// the kit ends.
TEST_F(PageKitTest, HostMemoryCapBoundsTheDocument) {
  const uint64_t size = testing_support::fixtureBytes("large.pdf").size();
  host_.setMemoryCap(size / 2);
  EXPECT_EQ(host_.load(fixture("large.pdf"), kPatienceMs), KitHost::kKitNoMemory);
  EXPECT_EQ(host_.hostBytes(), 0u);

  KitHost roomy;
  roomy.setMemoryCap(size + (1 << 20));
  ASSERT_EQ(roomy.load(fixture("large.pdf"), kPatienceMs), KitHost::kOk);
  EXPECT_GT(roomy.hostBytes(), size);
  roomy.shutdown();
  EXPECT_EQ(roomy.hostBytes(), 0u);
}

// The engine maps the document from the memory file of the host's block it was read into,
// sealed first: neither the engine nor anyone else can change its bytes or its size.
TEST_F(PageKitTest, TheDocumentGoesToItsEngineSealedInHostMemory) {
  ASSERT_NO_FATAL_FAILURE(loadOrFail("pages.pdf"));
  ASSERT_EQ(host_.sharedFiles().size(), 1u);
  int seals = fcntl(host_.sharedFiles()[0], F_GET_SEALS);
  const int wanted = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL;
  EXPECT_EQ(seals & wanted, wanted);
  EXPECT_EQ(RenderEngine::running(), 1);
}

// A page that renders for seconds is cut off by its time-out, and its render stops: the
// next page renders as if nothing had happened, on the one engine the document has, and
// the cut-off page is never reported.
TEST_F(PageKitTest, SlowPageIsCutOffByItsTimeOutAndStops) {
  ASSERT_NO_FATAL_FAILURE(loadOrFail("slow.pdf"));
  std::vector<unsigned char> png;
  EXPECT_EQ(host_.render(1, 5000, 5000, 150, 300, &png), KitHost::kTimedOut);
  EXPECT_TRUE(png.empty());
  EXPECT_EQ(host_.render(0, 5000, 5000, 72, kPatienceMs, &png), KitHost::kOk);
  EXPECT_FALSE(png.empty());
  EXPECT_EQ(RenderEngine::running(), 1) << "a second engine rendered beside the cut-off page";

  uint32_t width, height;
  EXPECT_EQ(host_.pageSize(1, 36, &width, &height), KitHost::kOk);
  host_.idle(100);
  for (const Report& report : host_.reports()) {
    EXPECT_FALSE(report.kind == Report::kEvent && report.code == KitEvent_ThumbnailReady && report.page == 1)
        << "a page image came for the cancelled render";
  }
  EXPECT_EQ(host_.count(Report::kEvent, KitEvent_ThumbnailReady), 1);
}

// Shutting down while a page renders ends its engine, waiting for nothing, and leaves the
// host nothing.
TEST_F(PageKitTest, ShutdownDuringASlowPageStopsIt) {
  ASSERT_NO_FATAL_FAILURE(loadOrFail("slow.pdf"));
  std::vector<unsigned char> png;
  EXPECT_EQ(host_.render(1, 5000, 5000, 150, 100, &png), KitHost::kTimedOut);
  auto started = std::chrono::steady_clock::now();
  host_.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(RenderEngine::running(), 0);
  EXPECT_EQ(host_.reports().back().code, uint32_t(KitEvent_ShutDown));
}

// The copy of a font under a name no system has: the name is swapped in place (same
// length) in both encodings of the font's name table.
bool writeRenamedFont(const std::string& from, const std::string& to, const std::string& oldName,
                      const std::string& newName) {
  std::ifstream in(from, std::ios::binary);
  std::string font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (font.empty() || oldName.size() != newName.size()) return false;
  auto utf16 = [](const std::string& ascii) {
    std::string wide;
    for (char c : ascii) wide += std::string(1, '\0') + c;
    return wide;
  };
  int swapped = 0;
  for (auto [old, fresh] : {std::pair{oldName, newName}, std::pair{utf16(oldName), utf16(newName)}}) {
    for (size_t at = font.find(old); at != std::string::npos; at = font.find(old, at + 1), ++swapped) {
      font.replace(at, old.size(), fresh);
    }
  }
  std::ofstream(to, std::ios::binary) << font;
  return swapped > 0;
}

// Poppler finds the fonts a PDF names but does not embed through fontconfig, in each
// engine process.
class PageKitFontsTest : public ::testing::Test {
 protected:
  // The folder goes, but the engines' fontconfig kept a cache of it in the machine's cache
  // folder: it goes too.
  void TearDown() override {
    if (wroteFonts_) FcDirCacheUnlink(reinterpret_cast<const FcChar8*>(fonts_.path().c_str()), nullptr);
  }

  // A fonts directory holding DejaVu Sans Mono renamed "PagekitFixedFont".
  void writeFontsDirectory() {
    const std::string original = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    ASSERT_TRUE(std::filesystem::exists(original))
        << "no " << original << " to copy: fonts-dejavu-core (deps/pagekit.apt) is not installed";
    wroteFonts_ = true;
    ASSERT_TRUE(writeRenamedFont(original, fonts_.path() + "/renamed.ttf", "DejaVu Sans Mono", "PagekitFixedFont"));
  }
  const std::string& fontsDirectory() const { return fonts_.path(); }

  // Renders both pages of fonts.pdf with a kit given the fonts directory ("" for none),
  // and shuts the kit down. Page 0 names the renamed font, page 1 the font it was copied
  // from.
  void renderFontsPdf(const std::string& fontsDirectory, std::vector<testing_support::RgbImage>* pages) {
    KitHost host(fontsDirectory);
    ASSERT_TRUE(host.started());
    ASSERT_EQ(host.load(fixture("fonts.pdf"), kPatienceMs), KitHost::kOk);
    for (uint32_t page = 0; page < 2; ++page) {
      pages->emplace_back();
      ASSERT_NO_FATAL_FAILURE(renderImage(&host, page, 5000, 5000, 72, &pages->back()));
    }
    host.shutdown();
    EXPECT_EQ(RenderEngine::running(), 0) << "a kit shut down still holds its document";
  }

 private:
  platform::testing_support::ScratchDir fonts_;
  bool wroteFonts_ = false;
};

// A page whose font is nowhere renders all the same, with a fonts directory that does not
// exist either.
TEST_F(PageKitFontsTest, MissingFontsNeverFailAPage) {
  KitHost host("/nonexistent/pagekit-fonts");
  ASSERT_TRUE(host.started());
  ASSERT_EQ(host.load(fixture("text.pdf"), kPatienceMs), KitHost::kOk);
  testing_support::RgbImage image;
  ASSERT_NO_FATAL_FAILURE(renderImage(&host, 0, 5000, 5000, 72, &image));
  EXPECT_EQ(image.width, 300u);
  EXPECT_EQ(image.height, 100u);
}

// Text in a font that only the fonts directory holds comes out in that font: the same
// pixels as the font it was copied from, and not the stand-in Poppler takes without it.
TEST_F(PageKitFontsTest, FontsDirectoryServesFontsThePdfDoesNotEmbed) {
  std::vector<testing_support::RgbImage> without, with;
  ASSERT_NO_FATAL_FAILURE(renderFontsPdf("", &without));
  EXPECT_NE(without[0].rgb, without[1].rgb) << "the system already knows the renamed font";

  ASSERT_NO_FATAL_FAILURE(writeFontsDirectory());
  ASSERT_NO_FATAL_FAILURE(renderFontsPdf(fontsDirectory(), &with));
  EXPECT_EQ(with[0].rgb, with[1].rgb) << "the renamed font was not used";
}

// A FIFO in the fonts directory, which fontconfig would open and wait on for a writer,
// holds up no kit, and the fonts beside it still serve: the renamed font is used.
TEST_F(PageKitFontsTest, AFifoInTheFontsDirectoryHoldsNothingUp) {
  ASSERT_NO_FATAL_FAILURE(writeFontsDirectory());
  const std::string fifo = fontsDirectory() + "/waits.ttf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<testing_support::RgbImage> with;
  auto rendering = std::async(std::launch::async, [&] { renderFontsPdf(fontsDirectory(), &with); });
  if (rendering.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the kit waits on the FIFO";
    // Writers that come and go let each waiting open through to an empty read.
    while (rendering.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    }
  }
  rendering.get();
  ASSERT_EQ(with.size(), 2u);
  EXPECT_EQ(with[0].rgb, with[1].rgb) << "the renamed font was not used";
}

}  // namespace
}  // namespace pagekit
