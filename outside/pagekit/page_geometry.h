// Page geometry: how many pixels a page comes out at. Pure functions over plain values,
// safe from any thread.
//
// A page is sized from its crop box (already clipped to the media box) and its rotation,
// the way pdftoppm sizes it: each side in points times dpi/72, rounded up, the sides
// swapped for a page turned by 90 or 270 degrees. A render that has to fit a box is the
// same page at a lower resolution.
#pragma once

#include <cstdint>

namespace pagekit {

// What sizing needs to know of a page. A page whose shape could not be read has sides 0.
struct PageShape {
  double widthPt = 0;   // crop box width before rotation
  double heightPt = 0;  // crop box height before rotation
  int rotation = 0;     // 0, 90, 180 or 270 degrees clockwise

  bool valid() const { return widthPt > 0 && heightPt > 0; }
};

struct PixelSize {
  uint32_t width = 0;
  uint32_t height = 0;

  bool operator==(const PixelSize& other) const {
    return width == other.width && height == other.height;
  }
};

// The page as shown (rotation applied) at a resolution in dots per inch; every side is
// at least 1 pixel.
PixelSize sizeAtResolution(const PageShape& page, double dpi);

// The largest bitmap a render may ask for: a side of 32768 pixels, 64 Mi pixels in all.
constexpr uint32_t kMaxSide = 32768;
constexpr uint64_t kMaxPixels = uint64_t(64) << 20;

// How one page is rendered: the resolution handed to the renderer and the bitmap size.
struct RenderPlan {
  double resolution = 0;
  PixelSize size;
};

enum class PlanStatus {
  kOk,
  kNoSize,     // the page has no shape, or dpi 0 asks to fill a box without limits
  kTooLarge,   // the bitmap would pass kMaxSide or kMaxPixels
};

// dpi > 0: the page at dpi, shrunk to fit where it is wider than maxWidth or higher than
// maxHeight (a limit of 0 is no limit), its proportions kept. dpi 0: the page as large as
// fits maxWidth x maxHeight (a limit of 0 is no limit, but one of them must be set).
PlanStatus planRender(const PageShape& page, uint32_t dpi, uint32_t maxWidth,
                      uint32_t maxHeight, RenderPlan* plan);

}  // namespace pagekit
