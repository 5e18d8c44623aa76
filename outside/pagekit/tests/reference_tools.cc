/*
 * Judges the kit by real tools: pdfinfo and pdftoppm run through a shell pipe, and their output is
 * parsed or decoded with libpng's simplified API. Fixture paths all hang off PAGEKIT_FIXTURES, and
 * rects.txt lists the rectangles drawn in them. `centrePixel` maps a rectangle's centre from PDF
 * user space into an image of the rotated, cropped page. Loading this file also points
 * `EngineProcess` at the engine program the build made.
 */
#include "reference_tools.h"

#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#include "engine_process.h"

namespace pagekit {
namespace testing_support {

namespace {

// Test programs don't sit beside the engine program, as the module does: every test
// program that judges the kit's pages starts the engine the build made.
const bool engineFound = (EngineProcess::useProgram(PAGEKIT_ENGINE_PROGRAM), true);

// stderr is discarded. Success needs the command to exit with status 0, which is what a zero from
// `pclose` means; output read before a failure is still appended.
bool runTool(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return false;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, got);
  return pclose(pipe) == 0;
}

}  // namespace

std::string fixture(const std::string& name) { return std::string(PAGEKIT_FIXTURES) + "/" + name; }

std::vector<char> fixtureBytes(const std::string& name) {
  std::ifstream in(fixture(name), std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Entries of a `std::map` never move and are never erased here, so the returned reference stays
// valid after the lock is released and after later insertions.
const std::vector<char>& keptFixtureBytes(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, std::vector<char>> kept;
  std::lock_guard<std::mutex> lock(mutex);
  auto found = kept.find(name);
  if (found == kept.end()) found = kept.emplace(name, fixtureBytes(name)).first;
  return found->second;
}

bool pdfinfoPages(const std::string& pdf, std::vector<InfoPage>* pages) {
  std::string out;
  // `-f 1 -l 100000` asks for every page, which makes pdfinfo print per-page lines; `-box` adds
  // each page's CropBox line.
  if (!runTool("pdfinfo -box -f 1 -l 100000 '" + pdf + "'", &out)) return false;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    int number;
    char what[32];
    int used = 0;
    // `%n` is not counted in the return value, so a match returns 2. For "Page    2 rot:     90",
    // `number` is 2, `what` is "rot:" and `rest` is " 90". "Pages: 6" fails at `%d` and is
    // skipped.
    if (sscanf(line.c_str(), "Page %d %31s%n", &number, what, &used) != 2 || number < 1) continue;
    // The vector grows to the highest page number seen, and each line fills its page's slot,
    // whatever order the lines come in.
    if (size_t(number) > pages->size()) pages->resize(number);
    InfoPage& page = (*pages)[number - 1];
    const char* rest = line.c_str() + used;
    std::string field(what);
    if (field == "size:") {
      sscanf(rest, "%lf x %lf", &page.widthPt, &page.heightPt);
    } else if (field == "rot:") {
      sscanf(rest, "%d", &page.rotation);
    } else if (field == "CropBox:") {
      sscanf(rest, "%lf %lf %lf %lf", &page.cropX0, &page.cropY0, &page.cropX1, &page.cropY1);
    }
  }
  return !pages->empty();
}

Rgb RgbImage::at(uint32_t x, uint32_t y) const {
  const unsigned char* p = &rgb[(size_t(y) * width + x) * 3];
  return Rgb{p[0], p[1], p[2]};
}

bool decodePng(const std::vector<unsigned char>& png, RgbImage* image) {
  png_image reader{};
  reader.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&reader, png.data(), png.size())) return false;
  reader.format = PNG_FORMAT_RGB;
  image->width = reader.width;
  image->height = reader.height;
  // `PNG_IMAGE_SIZE` is taken after the format is set to RGB, giving 3 bytes a pixel with packed
  // rows; stride 0 below means the same packing.
  image->rgb.resize(PNG_IMAGE_SIZE(reader));
  if (!png_image_finish_read(&reader, nullptr, image->rgb.data(), 0, nullptr)) {
    png_image_free(&reader);
    return false;
  }
  return true;
}

bool readPng(const std::string& path, RgbImage* image) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return in.good() || in.eof() ? decodePng(bytes, image) : false;
}

bool pdftoppmPage(const std::string& pdf, int page, int dpi, RgbImage* image) {
  const char* tmp = getenv("TMPDIR");
  // `mkstemp` rewrites the XXXXXX in place, and the empty file reserves the name. pdftoppm with
  // `-singlefile` writes `stem + ".png"`, and both files are removed afterwards.
  std::string stem = std::string(tmp && *tmp ? tmp : "/tmp") + "/pagekit-ppm-XXXXXX";
  int fd = mkstemp(stem.data());
  if (fd < 0) return false;
  close(fd);
  std::string out;
  std::ostringstream command;
  // Pages count from 1 for pdftoppm but from 0 here.
  command << "pdftoppm -cropbox -png -singlefile -r " << dpi << " -f " << page + 1 << " -l " << page + 1
          << " '" << pdf << "' '" << stem << "'";
  bool ok = runTool(command.str(), &out) && readPng(stem + ".png", image);
  std::filesystem::remove(stem);
  std::filesystem::remove(stem + ".png");
  return ok;
}

std::vector<FilledRect> fixtureRects(const std::string& file, int page) {
  std::vector<FilledRect> rects;
  std::ifstream in(fixture("rects.txt"));
  std::string name;
  int index, r, g, b;
  FilledRect rect;
  // Each record is whitespace-separated: file, page, x, y, w, h, r, g, b. Reading stops at the end
  // of the file or at the first record that fails to parse.
  while (in >> name >> index >> rect.x >> rect.y >> rect.w >> rect.h >> r >> g >> b) {
    if (name != file || index != page) continue;
    rect.colour = Rgb{(unsigned char)r, (unsigned char)g, (unsigned char)b};
    rects.push_back(rect);
  }
  return rects;
}

bool centrePixel(const FilledRect& rect, const InfoPage& page, const RgbImage& image,
                 uint32_t* x, uint32_t* y) {
  double centreX = rect.x + rect.w / 2, centreY = rect.y + rect.h / 2;
  if (centreX < page.cropX0 || centreX > page.cropX1 || centreY < page.cropY0 || centreY > page.cropY1) {
    return false;
  }
  bool sideways = page.rotation == 90 || page.rotation == 270;
  double unrotatedWidth = sideways ? image.height : image.width;
  double unrotatedHeight = sideways ? image.width : image.height;
  // Unrotated pixel position: x from the crop box's left, y down from its top.
  double u = (centreX - page.cropX0) * unrotatedWidth / page.widthPt;
  double v = (page.cropY1 - centreY) * unrotatedHeight / page.heightPt;
  double px = u, py = v;
  switch (page.rotation) {
    // Rotation turns the page clockwise: the unrotated top-left (u = 0, v = 0) lands at the right
    // edge of the top row.
    case 90: px = unrotatedHeight - v; py = u; break;
    case 180: px = unrotatedWidth - u; py = unrotatedHeight - v; break;
    case 270: px = v; py = unrotatedWidth - u; break;
  }
  *x = uint32_t(std::floor(px));
  *y = uint32_t(std::floor(py));
  return true;
}

}  // namespace testing_support
}  // namespace pagekit
