// PNG encoding of rendered pages with libpng, into memory. Safe from any thread (nothing
// shared between calls).
#pragma once

#include <cstdint>
#include <vector>

namespace pagekit {

// 8-bit R, G, B pixels as Poppler renders them, rows of `stride` bytes from the top.
struct BitmapView {
  const unsigned char* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
};

enum class PngStatus { kOk, kNoMemory, kFailed };

// Writes the bitmap as an 8-bit RGB PNG into *out, replacing what was there, with the
// resolution recorded in its pHYs chunk when dpi > 0.
PngStatus encodePng(const BitmapView& bitmap, double dpi, std::vector<unsigned char>* out);

}  // namespace pagekit
