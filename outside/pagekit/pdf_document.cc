#include "pdf_document.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>

#include <poppler-global.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

namespace pagekit {

namespace {

// Poppler writes its complaints about damaged files to stderr by default; inside a host
// process they are noise, and the kit reports the outcome itself.
void quietPoppler() {
  static std::once_flag once;
  std::call_once(once, [] {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  });
}

// Readers accept "%PDF-" anywhere in the first kilobyte.
bool hasPdfHeader(const std::vector<char>& bytes) {
  static const std::string header = "%PDF-";
  auto end = bytes.begin() + std::min<size_t>(bytes.size(), 1024);
  return std::search(bytes.begin(), end, header.begin(), header.end()) != end;
}

int rotationDegrees(poppler::page::orientation_enum orientation) {
  switch (orientation) {
    case poppler::page::landscape: return 90;
    case poppler::page::upside_down: return 180;
    case poppler::page::seascape: return 270;
    default: return 0;
  }
}

}  // namespace

PdfDocument::PdfDocument(DocumentBytes bytes, std::unique_ptr<poppler::document> document)
    : bytes_(std::move(bytes)), document_(std::move(document)), pageCount_(document_->pages()) {}

std::unique_ptr<PdfDocument> PdfDocument::open(DocumentBytes bytes, Status* status) {
  quietPoppler();
  if (bytes->size() > size_t(INT_MAX)) {
    *status = Status::kTooLarge;
    return nullptr;
  }
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes->data(), int(bytes->size())));
  if (!document) {
    *status = hasPdfHeader(*bytes) ? Status::kDamaged : Status::kNotPdf;
    return nullptr;
  }
  if (document->is_locked()) {
    *status = Status::kLocked;
    return nullptr;
  }
  if (document->pages() <= 0) {
    *status = Status::kNoPages;
    return nullptr;
  }
  *status = Status::kOk;
  return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(bytes), std::move(document)));
}

std::vector<PageShape> PdfDocument::pageShapes() const {
  std::vector<PageShape> shapes(pageCount_);
  for (int index = 0; index < pageCount_; ++index) {
    std::unique_ptr<poppler::page> page(document_->create_page(index));
    if (!page) continue;
    poppler::rectf crop = page->page_rect(poppler::crop_box);
    shapes[index] = PageShape{crop.width(), crop.height(), rotationDegrees(page->orientation())};
  }
  return shapes;
}

bool PdfDocument::render(int index, const RenderPlan& plan, poppler::image* out) const {
  if (index < 0 || index >= pageCount_) return false;
  std::unique_ptr<poppler::page> page(document_->create_page(index));
  if (!page) return false;
  poppler::page_renderer renderer;
  renderer.set_image_format(poppler::image::format_argb32);
  renderer.set_render_hints(poppler::page_renderer::antialiasing |
                            poppler::page_renderer::text_antialiasing);
  // The page's own rotation is applied by Poppler; the slice from the top left corner
  // makes the bitmap exactly the planned size.
  *out = renderer.render_page(page.get(), plan.resolution, plan.resolution, 0, 0,
                              int(plan.size.width), int(plan.size.height));
  return out->is_valid() && out->width() == int(plan.size.width) &&
         out->height() == int(plan.size.height);
}

BitmapView viewOf(const poppler::image& image) {
  return BitmapView{reinterpret_cast<const unsigned char*>(image.const_data()), uint32_t(image.width()),
                    uint32_t(image.height()), uint32_t(image.bytes_per_row())};
}

}  // namespace pagekit
