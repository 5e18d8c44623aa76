// Page sizes in pixels: rounding as pdftoppm rounds, rotation, and fitting a box.
#include "page_geometry.h"

#include <gtest/gtest.h>

namespace pagekit {
namespace {

// One planRender call and what it must give; size is checked only when status is kOk.
struct PlanCase {
  const char* name;
  PageShape page;
  uint32_t dpi, maxWidth, maxHeight;
  PlanStatus status;
  PixelSize size;
};

class PlanRenderTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanRenderTest, SizesThePage) {
  const PlanCase& c = GetParam();
  RenderPlan plan;
  // ASSERT, so a wrong status ends the case before the plan's size is read.
  ASSERT_EQ(planRender(c.page, c.dpi, c.maxWidth, c.maxHeight, &plan), c.status);
  if (c.status != PlanStatus::kOk) return;
  EXPECT_EQ(plan.size.width, c.size.width);
  EXPECT_EQ(plan.size.height, c.size.height);
  // The bitmap is what the plan's resolution gives, bar the limit.
  PixelSize atResolution = sizeAtResolution(c.page, plan.resolution);
  // The width may lie at most one pixel below what the plan's resolution gives; fitting a limit
  // may only drop the rounding up.
  EXPECT_LE(plan.size.width, atResolution.width);
  EXPECT_GE(plan.size.width + 1, atResolution.width);
}

// RoundsUp expects 278 by 139, since 200*100/72 is 277.8 and 100*100/72 is 138.9, both rounded up.
// ShrinksToTheTighterLimit would be 400 by 200 at 144 dpi, and the 100-pixel width halves it to
// 100 by 50. Dpi0FillsTheBox meets the 5000 height, and 612/792 of it is 3863.6, so 3864.
INSTANTIATE_TEST_SUITE_P(
    Pages, PlanRenderTest,
    ::testing::Values(
        PlanCase{"At72DpiOnePixelAPoint", {200, 100, 0}, 72, 0, 0, PlanStatus::kOk, {200, 100}},
        PlanCase{"RoundsUp", {200, 100, 0}, 100, 0, 0, PlanStatus::kOk, {278, 139}},
        PlanCase{"RoundsUpAfterScaling", {612, 792, 0}, 37, 0, 0, PlanStatus::kOk, {315, 407}},
        PlanCase{"WholeProductsStayWhole", {612, 792, 0}, 150, 0, 0, PlanStatus::kOk, {1275, 1650}},
        PlanCase{"WholeProductsOfSmallPages", {120, 80, 0}, 150, 0, 0, PlanStatus::kOk, {250, 167}},
        PlanCase{"Rotate90SwapsSides", {300, 200, 90}, 100, 0, 0, PlanStatus::kOk, {278, 417}},
        PlanCase{"Rotate180KeepsSides", {300, 200, 180}, 72, 0, 0, PlanStatus::kOk, {300, 200}},
        PlanCase{"Rotate270SwapsSides", {160, 260, 270}, 100, 0, 0, PlanStatus::kOk, {362, 223}},
        PlanCase{"LimitsAboveThePageChangeNothing", {200, 100, 0}, 100, 5000, 5000, PlanStatus::kOk, {278, 139}},
        PlanCase{"ShrinksToTheTighterLimit", {200, 100, 0}, 144, 100, 100, PlanStatus::kOk, {100, 50}},
        PlanCase{"ShrinksRotatedToHeight", {300, 200, 90}, 72, 1000, 150, PlanStatus::kOk, {100, 150}},
        PlanCase{"WidthLimitAlone", {1000, 100, 0}, 72, 500, 0, PlanStatus::kOk, {500, 50}},
        PlanCase{"Dpi0FillsTheBox", {612, 792, 0}, 0, 5000, 5000, PlanStatus::kOk, {3864, 5000}},
        PlanCase{"Dpi0RotatedFillsTheBox", {612, 792, 90}, 0, 5000, 5000, PlanStatus::kOk, {5000, 3864}},
        PlanCase{"Dpi0WithoutLimitsHasNoSize", {612, 792, 0}, 0, 0, 0, PlanStatus::kNoSize, {}},
        PlanCase{"PageWithoutShapeHasNoSize", {0, 0, 0}, 72, 0, 0, PlanStatus::kNoSize, {}},
        PlanCase{"HugeBitmapIsRefused", {14400, 14400, 0}, 1000, 0, 0, PlanStatus::kTooLarge, {}},
        PlanCase{"TinyPageIsOnePixel", {0.1, 0.1, 0}, 1, 0, 0, PlanStatus::kOk, {1, 1}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pagekit
