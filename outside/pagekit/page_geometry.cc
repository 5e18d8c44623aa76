#include "page_geometry.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pagekit {

namespace {

bool turnedSideways(const PageShape& page) { return page.rotation == 90 || page.rotation == 270; }

// The side in pixels: rounded up as pdftoppm rounds it (points times dpi, then divided,
// so a whole product such as 792 pt at 150 dpi stays 1650), at least 1, and never beyond
// what 32 bits hold.
uint32_t pixels(double points, double dpi) {
  double exact = std::ceil(points * dpi / 72.0);
  if (!(exact >= 1)) return 1;
  return exact >= 4294967295.0 ? 4294967295u : uint32_t(exact);
}

}  // namespace

PixelSize sizeAtResolution(const PageShape& page, double dpi) {
  double width = page.widthPt, height = page.heightPt;
  if (turnedSideways(page)) std::swap(width, height);
  return PixelSize{pixels(width, dpi), pixels(height, dpi)};
}

PlanStatus planRender(const PageShape& page, uint32_t dpi, uint32_t maxWidth,
                      uint32_t maxHeight, RenderPlan* plan) {
  if (!page.valid()) return PlanStatus::kNoSize;
  double shownWidth = page.widthPt, shownHeight = page.heightPt;
  if (turnedSideways(page)) std::swap(shownWidth, shownHeight);

  double resolution;
  if (dpi > 0) {
    PixelSize natural = sizeAtResolution(page, dpi);
    double scale = 1.0;
    if (maxWidth && natural.width > maxWidth) scale = std::min(scale, double(maxWidth) / natural.width);
    if (maxHeight && natural.height > maxHeight) scale = std::min(scale, double(maxHeight) / natural.height);
    resolution = dpi * scale;
  } else {
    if (!maxWidth && !maxHeight) return PlanStatus::kNoSize;
    double scale = HUGE_VAL;
    if (maxWidth) scale = std::min(scale, maxWidth / shownWidth);
    if (maxHeight) scale = std::min(scale, maxHeight / shownHeight);
    resolution = 72.0 * scale;
  }

  PixelSize size = sizeAtResolution(page, resolution);
  // Rounding up may pass a limit by a pixel; the limit wins.
  if (maxWidth) size.width = std::min(size.width, maxWidth);
  if (maxHeight) size.height = std::min(size.height, maxHeight);
  if (size.width > kMaxSide || size.height > kMaxSide ||
      uint64_t(size.width) * size.height > kMaxPixels) {
    return PlanStatus::kTooLarge;
  }
  plan->resolution = resolution;
  plan->size = size;
  return PlanStatus::kOk;
}

}  // namespace pagekit
