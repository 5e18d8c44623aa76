// PdfDocument: one PDF parsed by Poppler from bytes in memory, and the three things the
// kit asks of it: how many pages, what shape each page has, and a page as a bitmap.
//
// Rendering goes through Poppler's own renderer (Splash) with the settings pdftoppm uses,
// so a page comes out with pdftoppm's pixels. The parse, the page loop and a render each
// take a stop flag: once it is raised every read of the document's bytes ends
// (read_gate.h), and Poppler looks at it between drawing operators too, so work told to
// stop ends within moments however the page is built (a drawing operator already under
// way runs to its end). A document whose work was stopped that way may hold what Poppler
// read wrong: spoiled() tells its owner to drop it and open the bytes again.
//
// The bytes are not copied: several documents (one per engine thread, see render_engine.h)
// may be opened over the same bytes, which their owner keeps until every document over
// them is gone. Not thread-safe: a document is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "page_geometry.h"
#include "png_encoder.h"
#include "read_gate.h"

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
    kStopped,   // the stop flag was raised during the parse
  };

  enum class Render {
    kOk,
    kFailed,   // Poppler gave no image of the planned size
    kStopped,  // the stop flag was raised before the page was done
  };

  ~PdfDocument();

  // Parses the bytes; null with the reason in *status when they give no document. stop,
  // when given, ends the parse.
  static std::unique_ptr<PdfDocument> open(DocumentBytes bytes, Status* status,
                                           const std::atomic<bool>* stop = nullptr);

  int pageCount() const { return pageCount_; }

  // The shape of every page in order; a page Poppler cannot read gets an invalid shape.
  // stop, when given, is looked at between pages: once it is raised the list is cut
  // short, for nobody to use.
  std::vector<PageShape> pageShapes(const std::atomic<bool>* stop = nullptr) const;

  // Renders a page (index from 0) as the plan says, on white, as pdftoppm -cropbox does.
  // stop, when given, ends the render.
  Render render(int page, const RenderPlan& plan, const std::atomic<bool>* stop, PageBitmap* out) const;

  // True once a stop cut a read short: the document is to be dropped.
  bool spoiled() const { return gate_->refused(); }

 private:
  // Holds Poppler's process-wide settings, which hold its font choices: made with the
  // first document that lives and gone with the last, so a fonts directory added while no
  // document lives serves every name.
  struct SettingsUse {
    SettingsUse();
    ~SettingsUse();
    SettingsUse(const SettingsUse&) = delete;
    SettingsUse& operator=(const SettingsUse&) = delete;
  };

  // The gate watches stop while it lives.
  class Watch {
   public:
    Watch(ReadGate* gate, const std::atomic<bool>* stop) : gate_(gate) { gate_->watch(stop); }
    ~Watch() { gate_->watch(nullptr); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

   private:
    ReadGate* const gate_;
  };

  PdfDocument(std::unique_ptr<ReadGate> gate, std::unique_ptr<PDFDoc> document, int pageCount);

  SettingsUse settings_;  // first, so it goes after the document
  std::unique_ptr<ReadGate> gate_;  // before the document, whose streams read behind it
  std::unique_ptr<PDFDoc> document_;
  int pageCount_;
};

}  // namespace pagekit
