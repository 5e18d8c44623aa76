// PdfDocument: one PDF parsed by Poppler from bytes in memory, and the three things the
// kit asks of it: how many pages, what shape each page has, and a page as a bitmap.
//
// The bytes are shared, not copied: several documents (one per engine thread, see
// render_engine.h) may be opened over the same bytes, which stay alive as long as any
// of them. Not thread-safe: a document is used by one thread at a time, and Poppler
// objects of one document are never touched from two threads.
#pragma once

#include <memory>
#include <vector>

#include <poppler-document.h>
#include <poppler-image.h>

#include "page_geometry.h"
#include "png_encoder.h"

namespace pagekit {

using DocumentBytes = std::shared_ptr<const std::vector<char>>;

class PdfDocument {
 public:
  enum class Status {
    kOk,
    kNotPdf,    // no PDF header in the first kilobyte, and Poppler finds no document either
    kDamaged,   // a PDF that Poppler cannot make sense of
    kLocked,    // encrypted, and the empty password does not open it
    kNoPages,   // a PDF with no page to show
    kTooLarge,  // more bytes than Poppler can take (2 GiB)
  };

  // Parses the bytes; null with the reason in *status when they give no document.
  static std::unique_ptr<PdfDocument> open(DocumentBytes bytes, Status* status);

  int pageCount() const { return pageCount_; }

  // The shape of every page in order; a page Poppler cannot read gets an invalid shape.
  std::vector<PageShape> pageShapes() const;

  // Renders a page (index from 0) as the plan says, on white, into a 32-bit image
  // (poppler::image::format_argb32: B, G, R, A bytes). False when Poppler gives no image
  // of the planned size.
  bool render(int page, const RenderPlan& plan, poppler::image* out) const;

 private:
  PdfDocument(DocumentBytes bytes, std::unique_ptr<poppler::document> document);

  DocumentBytes bytes_;  // Poppler reads these for as long as the document lives
  std::unique_ptr<poppler::document> document_;
  int pageCount_;
};

// The pixels of a rendered page, as the PNG encoder takes them.
BitmapView viewOf(const poppler::image& image);

}  // namespace pagekit
