// PdfDocument: one PDF parsed by Poppler from bytes in memory, and the three things the
// kit asks of it: how many pages, what shape each page has, and a page as a bitmap.
//
// Rendering goes through Poppler's own renderer (Splash) with the settings pdftoppm uses,
// so a page comes out with pdftoppm's pixels. A render asks its stop check between
// drawing operators, as Poppler looks for an abort, and ends there once it answers true;
// a page stopped that way leaves the document as it was. What runs inside one operator,
// and the parse, can't be stopped: the engine process they run in is ended instead
// (render_engine.h).
//
// The bytes are not copied: Poppler reads them in place, and their owner keeps them until
// the document is gone. Poppler's process-wide settings are made with the first document
// and kept for the process's life. Not thread-safe: a document is used by one thread at a
// time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "page_geometry.h"
#include "png_encoder.h"

class PDFDoc;
class SplashBitmap;

namespace pagekit {

// A document's bytes in memory owned elsewhere, kept while any PdfDocument reads them.
struct DocumentBytes {
  const char* data = nullptr;
  size_t size = 0;
};

// A rendered page: 8-bit R, G, B pixels, rows from the top.
class PageBitmap {
 public:
  PageBitmap();
  ~PageBitmap();
  PageBitmap(PageBitmap&&) noexcept;
  PageBitmap& operator=(PageBitmap&&) noexcept;

  BitmapView view() const;

 private:
  friend class PdfDocument;
  std::unique_ptr<SplashBitmap> bitmap_;
};

class PdfDocument {
 public:
  enum class Status {
    kOk,
    kNotPdf,    // no PDF header in the first kilobyte, and Poppler finds no document either
    kDamaged,   // a PDF that Poppler cannot make sense of
    kLocked,    // encrypted, and the empty password does not open it
    kNoPages,   // a PDF with no page to show
    kTooLarge,  // more bytes than the kit takes (2 GiB)
  };

  enum class Render {
    kOk,
    kFailed,   // Poppler gave no image of the planned size
    kStopped,  // the stop check answered true before the page was done
  };

  // Asked between drawing operators: true ends the render.
  using StopCheck = std::function<bool()>;

  ~PdfDocument();

  // Parses the bytes; null with the reason in *status when they give no document.
  static std::unique_ptr<PdfDocument> open(DocumentBytes bytes, Status* status);

  int pageCount() const { return pageCount_; }

  // The shape of every page in order; a page Poppler cannot read gets an invalid shape.
  std::vector<PageShape> pageShapes() const;

  // Renders a page (index from 0) as the plan says, on white, as pdftoppm -cropbox does.
  // stop, when given, is asked between drawing operators.
  Render render(int page, const RenderPlan& plan, const StopCheck& stop, PageBitmap* out) const;

 private:
  PdfDocument(std::unique_ptr<PDFDoc> document, int pageCount);

  std::unique_ptr<PDFDoc> document_;
  int pageCount_;
};

}  // namespace pagekit
