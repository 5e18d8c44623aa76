#include "pdf_document.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <new>
#include <string>

#include <Error.h>
#include <ErrorCodes.h>
#include <GlobalParams.h>
#include <Object.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <splash/SplashBitmap.h>

namespace pagekit {

namespace {

// Poppler's settings, made once with the first document and kept: they hold the font
// Poppler picked for each name it looked up. Poppler's complaints about damaged files are
// kept off stderr: the kit reports the outcome itself.
void makeSettings() {
  static std::once_flag made;
  std::call_once(made, [] {
    globalParams = std::make_unique<GlobalParams>();
    setErrorCallback([](ErrorCategory, Goffset, const char*) {});
  });
}

// Readers accept "%PDF-" anywhere in the first kilobyte.
bool hasPdfHeader(DocumentBytes bytes) {
  static const std::string header = "%PDF-";
  const char* end = bytes.data + std::min<size_t>(bytes.size, 1024);
  return std::search(bytes.data, end, header.begin(), header.end()) != end;
}

bool stopAsked(void* stop) { return (*static_cast<const PdfDocument::StopCheck*>(stop))(); }

}  // namespace

PageBitmap::PageBitmap() = default;
PageBitmap::~PageBitmap() = default;
PageBitmap::PageBitmap(PageBitmap&&) noexcept = default;
PageBitmap& PageBitmap::operator=(PageBitmap&&) noexcept = default;

BitmapView PageBitmap::view() const {
  if (!bitmap_) return BitmapView{};
  return BitmapView{bitmap_->getDataPtr(), uint32_t(bitmap_->getWidth()), uint32_t(bitmap_->getHeight()),
                    uint32_t(bitmap_->getRowSize())};
}

PdfDocument::PdfDocument(std::unique_ptr<PDFDoc> document, int pageCount)
    : document_(std::move(document)), pageCount_(pageCount) {}

PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::open(DocumentBytes bytes, Status* status) {
  if (bytes.size > size_t(INT_MAX)) {
    *status = Status::kTooLarge;
    return nullptr;
  }
  makeSettings();
  // The stream reads the bytes in place; the document owns the stream.
  auto document = std::make_unique<PDFDoc>(new MemStream(bytes.data, 0, Goffset(bytes.size), Object(objNull)));
  int pageCount = document->isOk() ? document->getNumPages() : 0;
  if (!document->isOk()) {
    if (document->getErrorCode() == errEncrypted) {
      *status = Status::kLocked;
    } else {
      *status = hasPdfHeader(bytes) ? Status::kDamaged : Status::kNotPdf;
    }
    return nullptr;
  }
  if (pageCount <= 0) {
    *status = Status::kNoPages;
    return nullptr;
  }
  *status = Status::kOk;
  return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(document), pageCount));
}

std::vector<PageShape> PdfDocument::pageShapes() const {
  std::vector<PageShape> shapes(pageCount_);
  for (int index = 0; index < pageCount_; ++index) {
    Page* page = document_->getPage(index + 1);
    if (!page) continue;
    shapes[index] = PageShape{page->getCropWidth(), page->getCropHeight(), page->getRotate()};
  }
  return shapes;
}

PdfDocument::Render PdfDocument::render(int index, const RenderPlan& plan, const StopCheck& stop,
                                        PageBitmap* out) const {
  if (index < 0 || index >= pageCount_) return Render::kFailed;
  // pdftoppm's renderer: RGB on white paper, rows padded to 4 bytes, antialiased shapes
  // and glyphs, no hinting; the crop box from its top left corner, the page's own
  // rotation applied.
  SplashColor paper = {255, 255, 255};
  SplashOutputDev output(splashModeRGB8, 4, false, paper, true, splashThinLineDefault);
  output.setFontAntialias(true);
  output.setVectorAntialias(true);
  output.setFreeTypeHinting(false, false);
  output.startDoc(document_.get());
  // Poppler asks once the page starts and then every few operators; an answer of true
  // is final.
  bool stopped = false;
  StopCheck remembered = [&] { return stopped || (stopped = stop && stop()); };
  document_->displayPageSlice(&output, index + 1, plan.resolution, plan.resolution, 0, false, false, false, 0, 0,
                              int(plan.size.width), int(plan.size.height), stop ? stopAsked : nullptr, &remembered);
  if (stopped) return Render::kStopped;
  out->bitmap_.reset(output.takeBitmap());
  if (!out->bitmap_ || out->bitmap_->getWidth() != int(plan.size.width) ||
      out->bitmap_->getHeight() != int(plan.size.height)) {
    return Render::kFailed;
  }
  return Render::kOk;
}

}  // namespace pagekit
