#include "pdf_document.h"

#include <pthread.h>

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

// Poppler's settings hold the font it picked for every name it looked up. They are made
// with the first document that opens and go with the last that closes, so a fonts
// directory added while no document lives serves every name. Poppler's complaints about
// damaged files are kept off stderr: the kit reports the outcome itself.
std::mutex settingsMutex;
int documentsOpen = 0;  // REQUIRES: settingsMutex held

// In the child of a fork only the forking thread lives on, and a render thread of the
// parent may have held the settings' own lock (every font lookup takes it), which would
// then stay held: the child's first document makes settings of its own. The parent's are
// left as they are, never destroyed, like the parent's documents the child never touches.
void forgetSettingsInChild() {
  (void)globalParams.release();
  new (&settingsMutex) std::mutex();
  documentsOpen = 0;
}

void settingsUsed() {
  static const bool watchingForks = pthread_atfork(nullptr, nullptr, forgetSettingsInChild) == 0;
  (void)watchingForks;
  std::lock_guard<std::mutex> lock(settingsMutex);
  if (documentsOpen++ == 0) {
    globalParams = std::make_unique<GlobalParams>();
    setErrorCallback([](ErrorCategory, Goffset, const char*) {});
  }
}

void settingsLetGo() {
  std::lock_guard<std::mutex> lock(settingsMutex);
  if (--documentsOpen == 0) globalParams.reset();
}

// Readers accept "%PDF-" anywhere in the first kilobyte.
bool hasPdfHeader(DocumentBytes bytes) {
  static const std::string header = "%PDF-";
  const char* end = bytes.data + std::min<size_t>(bytes.size, 1024);
  return std::search(bytes.data, end, header.begin(), header.end()) != end;
}

bool stopRaised(void* stop) { return static_cast<const std::atomic<bool>*>(stop)->load(std::memory_order_relaxed); }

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

PdfDocument::SettingsUse::SettingsUse() { settingsUsed(); }
PdfDocument::SettingsUse::~SettingsUse() { settingsLetGo(); }

PdfDocument::PdfDocument(std::unique_ptr<ReadGate> gate, std::unique_ptr<PDFDoc> document, int pageCount)
    : gate_(std::move(gate)), document_(std::move(document)), pageCount_(pageCount) {}

PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::open(DocumentBytes bytes, Status* status,
                                               const std::atomic<bool>* stop) {
  if (bytes.size > size_t(INT_MAX)) {
    *status = Status::kTooLarge;
    return nullptr;
  }
  SettingsUse settings;  // for the parse; the document takes its own
  auto gate = std::make_unique<ReadGate>();
  Watch watch(gate.get(), stop);
  // The stream reads the bytes in place, behind the gate; the document owns the stream.
  auto document =
      std::make_unique<PDFDoc>(new GatedStream(bytes.data, 0, Goffset(bytes.size), Object(objNull), gate.get()));
  int pageCount = document->isOk() ? document->getNumPages() : 0;
  if (stop && stop->load()) {
    *status = Status::kStopped;
    return nullptr;
  }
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
  return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(gate), std::move(document), pageCount));
}

std::vector<PageShape> PdfDocument::pageShapes(const std::atomic<bool>* stop) const {
  Watch watch(gate_.get(), stop);
  std::vector<PageShape> shapes(pageCount_);
  for (int index = 0; index < pageCount_; ++index) {
    if (stop && stop->load(std::memory_order_relaxed)) break;
    Page* page = document_->getPage(index + 1);
    if (!page) continue;
    shapes[index] = PageShape{page->getCropWidth(), page->getCropHeight(), page->getRotate()};
  }
  return shapes;
}

PdfDocument::Render PdfDocument::render(int index, const RenderPlan& plan, const std::atomic<bool>* stop,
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
  Watch watch(gate_.get(), stop);
  document_->displayPageSlice(&output, index + 1, plan.resolution, plan.resolution, 0, false, false, false, 0, 0,
                              int(plan.size.width), int(plan.size.height), stop ? stopRaised : nullptr,
                              const_cast<std::atomic<bool>*>(stop));
  if (stop && stop->load()) return Render::kStopped;
  out->bitmap_.reset(output.takeBitmap());
  if (!out->bitmap_ || out->bitmap_->getWidth() != int(plan.size.width) ||
      out->bitmap_->getHeight() != int(plan.size.height)) {
    return Render::kFailed;
  }
  return Render::kOk;
}

}  // namespace pagekit
