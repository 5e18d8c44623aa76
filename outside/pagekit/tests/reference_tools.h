// Test helpers: what poppler-utils say about a PDF (pdfinfo, pdftoppm), PNG decoding with
// libpng, and the rectangles pdfmaker.py drew, so that tests judge the kit by real tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pagekit {
namespace testing_support {

// The folder pdfmaker.py filled at build time.
std::string fixture(const std::string& name);
// The bytes of a fixture document.
std::vector<char> fixtureBytes(const std::string& name);
// The same, read once and kept for the test program's life: what a document that reads
// its bytes in place is opened over.
const std::vector<char>& keptFixtureBytes(const std::string& name);

// One page as pdfinfo reports it.
struct InfoPage {
  double widthPt = 0, heightPt = 0;  // the page size pdfinfo prints (its crop box)
  int rotation = 0;
  double cropX0 = 0, cropY0 = 0, cropX1 = 0, cropY1 = 0;
};

// Every page of the file; false when pdfinfo refuses the file.
bool pdfinfoPages(const std::string& pdf, std::vector<InfoPage>* pages);

struct Rgb {
  unsigned char r = 0, g = 0, b = 0;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

struct RgbImage {
  uint32_t width = 0, height = 0;
  std::vector<unsigned char> rgb;  // 3 bytes a pixel, rows from the top
  Rgb at(uint32_t x, uint32_t y) const;
};

bool decodePng(const std::vector<unsigned char>& png, RgbImage* image);
bool readPng(const std::string& path, RgbImage* image);

// The page (index from 0) as `pdftoppm -cropbox -r dpi -png` renders it.
bool pdftoppmPage(const std::string& pdf, int page, int dpi, RgbImage* image);

// A rectangle pdfmaker.py filled, in PDF user space.
struct FilledRect {
  double x, y, w, h;
  Rgb colour;
};
std::vector<FilledRect> fixtureRects(const std::string& file, int page);

// Where the centre of a rectangle lands in an image of the page rendered whole (crop box,
// rotation applied) at the image's size; false when it lies outside the crop box.
bool centrePixel(const FilledRect& rect, const InfoPage& page, const RgbImage& image,
                 uint32_t* x, uint32_t* y);

}  // namespace testing_support
}  // namespace pagekit
