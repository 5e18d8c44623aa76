/*
 * Encodes an RGB bitmap as a PNG into a vector through libpng's write callbacks. libpng ends any
 * failure by a longjmp back to the setjmp in encodePng. appendToSink therefore catches the
 * vector's allocation failure itself, marks it in the Sink and raises it as a libpng error, so
 * encodePng can report out of memory apart from other failures.
 */
#include "png_encoder.h"

#include <cmath>
#include <csetjmp>
#include <new>

#include <png.h>

namespace pagekit {

namespace {

// outOfMemory is volatile because it is set after setjmp and read once the longjmp lands there.
struct Sink {
  std::vector<unsigned char>* out;
  volatile bool outOfMemory;  // read again after the jump back
};

// libpng ends a failed write by jumping back to encodePng; nothing is printed.
void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

void appendToSink(png_structp png, png_bytep data, png_size_t length) {
  Sink* sink = static_cast<Sink*>(png_get_io_ptr(png));
  try {
    sink->out->insert(sink->out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    sink->outOfMemory = true;
  }
  // Outside the handler: the jump must not leave a C++ exception half handled.
  if (sink->outOfMemory) png_error(png, "out of memory");
}

void flushSink(png_structp) {}

}  // namespace

PngStatus encodePng(const BitmapView& bitmap, double dpi, std::vector<unsigned char>* out) {
  out->clear();
  // Rows need at least 3 bytes per pixel: a width of 101 needs 303, and Poppler's row padded to
  // 304 passes.
  if (!bitmap.pixels || bitmap.width == 0 || bitmap.height == 0 ||
      bitmap.stride < uint64_t(bitmap.width) * 3) {
    return PngStatus::kFailed;
  }
  Sink sink{out, false};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
  if (!png) return PngStatus::kNoMemory;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return PngStatus::kNoMemory;
  }
  // Whatever part of a file was already appended is cleared.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    out->clear();
    return sink.outOfMemory ? PngStatus::kNoMemory : PngStatus::kFailed;
  }
  png_set_write_fn(png, &sink, appendToSink, flushSink);
  png_set_IHDR(png, info, bitmap.width, bitmap.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (dpi > 0) {
    // pHYs takes pixels per metre: 150 dpi becomes lround(150 / 0.0254) = 5906.
    png_uint_32 perMetre = png_uint_32(std::lround(dpi / 0.0254));
    png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);
  for (uint32_t y = 0; y < bitmap.height; ++y) {
    png_write_row(png, bitmap.pixels + size_t(y) * bitmap.stride);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return PngStatus::kOk;
}

}  // namespace pagekit
