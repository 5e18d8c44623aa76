// PdfDocument and the PNG encoder against poppler-utils: page counts and sizes as pdfinfo
// reports them, pages as pdftoppm renders them.
#include "pdf_document.h"

#include <gtest/gtest.h>

#include "png_encoder.h"
#include "reference_tools.h"

namespace pagekit {
namespace {

using testing_support::fixture;

// Returns a pointer and size into the vector kept for the whole test program, so a document opened
// over these bytes still has them after this function returns; bytes from `fixtureBytes` would be
// a local vector freed on return.
DocumentBytes readBytes(const std::string& name) {
  const std::vector<char>& bytes = testing_support::keptFixtureBytes(name);
  return DocumentBytes{bytes.data(), bytes.size()};
}

// On failure the tests expect a null pointer and `status` set to the reason; on success `status`
// is `kOk`.
std::unique_ptr<PdfDocument> openFixture(const std::string& name, PdfDocument::Status* status) {
  return PdfDocument::open(readBytes(name), status);
}

// Renders the page as planned and reads back the PNG the encoder makes of it.
void renderThroughPng(const PdfDocument& document, int page, const RenderPlan& plan,
                      testing_support::RgbImage* image) {
  // The bitmap is encoded at the plan's own resolution, so the PNG carries the same size the plan
  // computed and the decoded image can be compared with pdftoppm's.
  PageBitmap bitmap;
  ASSERT_EQ(document.render(page, plan, nullptr, &bitmap), PdfDocument::Render::kOk);
  std::vector<unsigned char> png;
  ASSERT_EQ(encodePng(bitmap.view(), plan.resolution, &png), PngStatus::kOk);
  ASSERT_TRUE(testing_support::decodePng(png, image));
}

// The open fixtures include slow.pdf and text.pdf, so page shapes must come out right even for
// pages that are slow to draw or use fonts.
TEST(PdfDocumentTest, PagesAndShapesAreWhatPdfinfoSays) {
  for (const char* name : {"pages.pdf", "single.pdf", "slow.pdf", "text.pdf"}) {
    SCOPED_TRACE(name);
    std::vector<testing_support::InfoPage> info;
    ASSERT_TRUE(testing_support::pdfinfoPages(fixture(name), &info));
    PdfDocument::Status status;
    auto document = openFixture(name, &status);
    ASSERT_TRUE(document);
    EXPECT_EQ(status, PdfDocument::Status::kOk);
    // Asserted rather than expected, so the loop below never indexes `shapes` past what pdfinfo
    // listed.
    ASSERT_EQ(document->pageCount(), int(info.size()));
    std::vector<PageShape> shapes = document->pageShapes();
    ASSERT_EQ(shapes.size(), info.size());
    for (size_t i = 0; i < info.size(); ++i) {
      // pdfinfo prints sizes rounded, so widths and heights compare within 0.01 point while
      // rotation must match exactly.
      EXPECT_NEAR(shapes[i].widthPt, info[i].widthPt, 0.01) << "page " << i;
      EXPECT_NEAR(shapes[i].heightPt, info[i].heightPt, 0.01) << "page " << i;
      EXPECT_EQ(shapes[i].rotation, info[i].rotation) << "page " << i;
    }
  }
}

// Documents that give no pages are refused, and pdfinfo refuses them too.
TEST(PdfDocumentTest, BrokenDocumentsAreRefused) {
  struct Case {
    const char* name;
    PdfDocument::Status status;
  };
  // Every case is also refused by pdfinfo, so the document is judged only on files the reference
  // tool rejects as well.
  for (Case c : {Case{"garbage.pdf", PdfDocument::Status::kNotPdf},
                 Case{"truncated.pdf", PdfDocument::Status::kDamaged},
                 Case{"empty.pdf", PdfDocument::Status::kNotPdf},
                 Case{"nopages.pdf", PdfDocument::Status::kNoPages}}) {
    SCOPED_TRACE(c.name);
    std::vector<testing_support::InfoPage> info;
    EXPECT_FALSE(testing_support::pdfinfoPages(fixture(c.name), &info));
    // Starts at `kOk` so that an `open` which fails without writing a status still fails the
    // comparison with the expected one.
    PdfDocument::Status status = PdfDocument::Status::kOk;
    EXPECT_FALSE(openFixture(c.name, &status));
    EXPECT_EQ(status, c.status);
  }
}

struct RenderCase {
  int page;
  int dpi;
};

class PdftoppmTest : public ::testing::TestWithParam<RenderCase> {};

// Every page of pages.pdf at a few resolutions: the kit's size and PNG match pdftoppm's,
// and the rectangles' centres have the colours they were drawn in.
TEST_P(PdftoppmTest, RendersAsPdftoppmDoes) {
  const RenderCase& c = GetParam();
  std::vector<testing_support::InfoPage> info;
  ASSERT_TRUE(testing_support::pdfinfoPages(fixture("pages.pdf"), &info));
  testing_support::RgbImage judge;
  ASSERT_TRUE(testing_support::pdftoppmPage(fixture("pages.pdf"), c.page, c.dpi, &judge));

  PdfDocument::Status status;
  auto document = openFixture("pages.pdf", &status);
  ASSERT_TRUE(document);
  RenderPlan plan;
  // A 0 by 0 box leaves the size to the dpi alone, which is all pdftoppm is asked for, so the
  // planned size must equal pdftoppm's image exactly.
  ASSERT_EQ(planRender(document->pageShapes()[c.page], c.dpi, 0, 0, &plan), PlanStatus::kOk);
  EXPECT_EQ(plan.size.width, judge.width);
  EXPECT_EQ(plan.size.height, judge.height);

  testing_support::RgbImage ours;
  ASSERT_NO_FATAL_FAILURE(renderThroughPng(*document, c.page, plan, &ours));
  ASSERT_EQ(ours.width, judge.width);
  ASSERT_EQ(ours.height, judge.height);

  std::vector<testing_support::FilledRect> rects = testing_support::fixtureRects("pages.pdf", c.page);
  ASSERT_FALSE(rects.empty());
  for (const auto& rect : rects) {
    uint32_t x, y;
    // Rectangles whose centres lie outside the crop box have no pixel in the image and are
    // skipped.
    if (!testing_support::centrePixel(rect, info[c.page], ours, &x, &y)) continue;
    EXPECT_EQ(ours.at(x, y), rect.colour) << "rectangle at " << rect.x << "," << rect.y;
    EXPECT_EQ(ours.at(x, y), judge.at(x, y)) << "rectangle at " << rect.x << "," << rect.y;
  }
  // The rest of the page agrees too: the same renderer drew both.
  size_t differing = 0;
  // Counts differing bytes, not pixels: one pixel wrong in all three channels adds 3.
  for (size_t i = 0; i < ours.rgb.size(); ++i) differing += ours.rgb[i] != judge.rgb[i];
  EXPECT_EQ(differing, 0u);
}

// Page 1 at 37 dpi gives a size that is not whole, so it checks the rounding. The name lambda
// turns {5, 150} into "Page5At150Dpi".
INSTANTIATE_TEST_SUITE_P(PagesPdf, PdftoppmTest,
                         ::testing::Values(RenderCase{0, 72}, RenderCase{0, 100}, RenderCase{1, 37},
                                           RenderCase{2, 100}, RenderCase{3, 100}, RenderCase{4, 100},
                                           RenderCase{5, 72}, RenderCase{5, 150}),
                         [](const ::testing::TestParamInfo<RenderCase>& info) {
                           return "Page" + std::to_string(info.param.page) + "At" +
                                  std::to_string(info.param.dpi) + "Dpi";
                         });

// A page that must fit a box comes out smaller, with its colours where they were.
TEST(PdfDocumentTest, FittedPageKeepsItsPicture) {
  std::vector<testing_support::InfoPage> info;
  ASSERT_TRUE(testing_support::pdfinfoPages(fixture("pages.pdf"), &info));
  PdfDocument::Status status;
  auto document = openFixture("pages.pdf", &status);
  ASSERT_TRUE(document);
  const int page = 3;  // the cropped page, 200 x 300 points
  RenderPlan plan;
  // At 300 dpi the 200 x 300 point page would be 834 x 1250 pixels (200 * 300 / 72 = 833.3,
  // rounded up). The 120 pixel box binds the height, and 200/300 of 120 gives a width of 80.
  ASSERT_EQ(planRender(document->pageShapes()[page], 300, 120, 120, &plan), PlanStatus::kOk);
  EXPECT_EQ(plan.size.width, 80u);
  EXPECT_EQ(plan.size.height, 120u);
  testing_support::RgbImage ours;
  ASSERT_NO_FATAL_FAILURE(renderThroughPng(*document, page, plan, &ours));
  for (const auto& rect : testing_support::fixtureRects("pages.pdf", page)) {
    uint32_t x, y;
    if (!testing_support::centrePixel(rect, info[page], ours, &x, &y)) continue;
    EXPECT_EQ(ours.at(x, y), rect.colour) << "rectangle at " << rect.x << "," << rect.y;
  }
}

TEST(PngEncoderTest, RefusesAnEmptyBitmap) {
  // Filled beforehand so the test shows that a refused bitmap leaves the output empty rather than
  // keeping old bytes.
  std::vector<unsigned char> png{1, 2, 3};
  EXPECT_EQ(encodePng(BitmapView{}, 72, &png), PngStatus::kFailed);
  EXPECT_TRUE(png.empty());
  unsigned char pixel[4] = {};
  EXPECT_EQ(encodePng(BitmapView{pixel, 2, 1, 5}, 72, &png), PngStatus::kFailed) << "a row shorter than its pixels";
}

}  // namespace
}  // namespace pagekit
