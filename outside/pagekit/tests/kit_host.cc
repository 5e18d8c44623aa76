/*
 * Implements the test host. The extern "C" callbacks the kit calls reach the live KitHost through
 * one process-wide pointer; the host records what they report, notes readiness and a pending timer
 * run, and completes the request in hand. serve() is the driving loop: each pass runs the kit's
 * timer if it was asked for, checks the deadline, then sends the request once the kit has reported
 * ready. complete() keeps only the first result of a request. The allocator puts a 16-byte header
 * before every block so release() can find its size and its memory file.
 */
#include "kit_host.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "document_context.h"
#include "thumbnailer/alien-context.h"

namespace pagekit {
namespace testing_support {

namespace {

// Set by the constructor and cleared by the destructor, so callbacks reach at most one host. It is
// atomic because the memory callbacks look it up from whichever thread the kit calls them on.
std::atomic<KitHost*> theHost{nullptr};

// The header of a block of the host allocator: the size the kit asked for, and the memory
// file of a shared block (-1: none).
constexpr size_t kBlockHeader = 16;
// Only 8 bytes of the 16 are used; the other 8 keep the address handed to the kit at the same
// 16-byte alignment as malloc's block.
struct Header {
  uint32_t size;
  int32_t file;
};

}  // namespace

// kit_ is set only by the AlienContext_setKit callback during KitApp_start, which finds this host
// through theHost, so theHost is stored first; a failed start clears kit_, and then started() is
// false and serve() refuses every request.
KitHost::KitHost(const std::string& fontsDirectory) : fontsDirectory_(fontsDirectory) {
  theHost.store(this);
  context_ = newDocumentContext();
  if (!context_) return;
  if (KitApp_start(context_, nullptr, KitApp_getInitialiser(), KitThread_getModelInitialiser(), 1) != 1) {
    kit_ = nullptr;
  }
}

// Shuts the kit down before freeing the context it works on, and clears theHost last, so callbacks
// made during shutdown still reach this host.
KitHost::~KitHost() {
  shutdown();
  freeDocumentContext(context_);
  theHost.store(nullptr);
}

// A second call returns at once because kit_ is already null, so calling shutdown() and then the
// destructor is fine.
void KitHost::shutdown() {
  if (!kit_) return;
  KitApp_shutdown(kit_);
  kit_ = nullptr;
}

// A callback for any other context gets null; a matching one also records whether it came on the
// host's thread.
KitHost* KitHost::of(alienContext* context) {
  KitHost* host = theHost.load();
  if (host && host->context_ == context) host->checkThread();
  return host && host->context_ == context ? host : nullptr;
}

// For callbacks that carry no context, such as memory and AlienContext_getKit, the live host
// answers whatever it serves.
KitHost* KitHost::ofThisThread() {
  KitHost* host = theHost.load();
  if (host) host->checkThread();
  return host;
}

// Sticky: once any callback came on another thread, onHostThread_ stays false.
void KitHost::checkThread() {
  if (std::this_thread::get_id() != hostThread_) onHostThread_ = false;
}

int KitHost::count(Report::Kind kind, uint32_t code) const {
  int n = 0;
  for (const Report& report : reports_) n += report.kind == kind && report.code == code;
  return n;
}

// What the worker hands every kit at start: the fonts directory, the font sets and its
// settings.
void KitHost::configure() {
  if (!fontsDirectory_.empty()) KitConfig_setString(kit_, KIT_SETTING_FONTS_DIRECTORY, fontsDirectory_.c_str());
  KitFonts_addExtraSet(kit_);
  KitFonts_addStandardSet(kit_);
  KitConfig_setInt(kit_, KIT_SETTING_THUMBNAILS_MAX_SCALED, 0);
  KitConfig_setInt(kit_, KIT_SETTING_SHOW_BLANK_THUMBNAIL, 0);
  KitConfig_setInt(kit_, KIT_SETTING_ENABLE_THUMBNAILS, 0);
  KitConfig_setInt(kit_, KIT_SETTING_SUBSAMPLE_THRESHOLD, 1000);
  KitConfig_setInt(kit_, KIT_SETTING_SINGLE_PAGE_LOAD, 1);
}

// Only the load progress is reset; mime_ and pageCount_ keep their earlier values, so a repeated
// load completes on the new loaded event alone.
int KitHost::load(const std::string& path, int timeoutMs) {
  loadPath_ = path;
  loadSent_ = loadedMark_ = false;
  return serve(Request::kLoad, timeoutMs);
}

// Uses a fixed 60-second deadline; width and height stay 0 unless the kit answered for this page
// and this dpi.
int KitHost::pageSize(uint32_t page, uint32_t dpi, uint32_t* width, uint32_t* height) {
  requestPage_ = page;
  requestDpi_ = dpi;
  width_ = height_ = 0;
  int result = serve(Request::kPageSize, 60000);
  *width = width_;
  *height = height_;
  return result;
}

int KitHost::render(uint32_t page, uint32_t maxWidth, uint32_t maxHeight, uint32_t dpi, int timeoutMs,
                    std::vector<unsigned char>* image, uint32_t formatIndex) {
  requestPage_ = page;
  requestDpi_ = dpi;
  requestMaxWidth_ = maxWidth;
  requestMaxHeight_ = maxHeight;
  requestFormat_ = formatIndex;
  // image_ is used only while serve() runs; afterwards request_ is kNone, so a late ThumbnailReady
  // never writes through it.
  image_ = image;
  image->clear();
  int result = serve(Request::kRender, timeoutMs);
  image_ = nullptr;
  return result;
}

int KitHost::serve(Request request, int timeoutMs) {
  if (!kit_) return kRefused;
  request_ = request;
  done_ = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // For a load, sent starts true, so the page-size and render branch is skipped and the load goes
  // out through its own loadSent_ branch.
  bool sent = request == Request::kLoad;  // a load goes out once the kit is ready
  // One pass as the worker makes it: the kit's timer, the deadline, then the request.
  while (!done_) {
    // The timer runs before the deadline check, so a result it produces ends the loop before it
    // can be turned into kTimedOut.
    bool ticked = wakePending_;
    if (ticked) {
      wakePending_ = false;
      KitApp_timerExpired(kit_, KitTimer_Id);
      if (done_) break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // Only a render is cancelled in the kit; a late load or page size is simply abandoned with
      // kTimedOut.
      if (request == Request::kRender) KitThumb_cancel(kit_);
      complete(kTimedOut);
      break;
    }
    if (ready_ && !sent) {
      sent = true;
      int queued = request == Request::kPageSize
                       ? KitThumb_pageSize(kit_, requestPage_, requestDpi_)
                       : KitThumb_render(kit_, requestPage_, requestMaxWidth_, requestMaxHeight_, requestDpi_,
                                         requestFormat_, 0);
      // Anything but 1 means the kit did not queue the request, which ends it at once as kRefused.
      if (queued != 1) complete(kRefused);
    } else if (ready_ && request == Request::kLoad && !loadSent_) {
      loadSent_ = true;
      KitLoadRecord record{loadPath_.c_str(), nullptr, nullptr};
      if (KitApp_loadDocument(kit_, &record, 0, nullptr) != 1) complete(kRefused);
    } else if (!ticked) {
      std::this_thread::yield();
    }
  }
  // Back to kNone, so callbacks that come after the request ended complete nothing and fill
  // nothing.
  request_ = Request::kNone;
  return result_;
}

void KitHost::idle(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Each timer run may ask for the next one; the loop stops at the first run that does not, or at
  // the deadline. With no request in hand, what the kit reports only lands in reports_.
  while (kit_ && wakePending_ && std::chrono::steady_clock::now() < deadline) {
    wakePending_ = false;
    KitApp_timerExpired(kit_, KitTimer_Id);
  }
}

void KitHost::complete(int result) {
  // First result wins: a KitError_Failed followed by KitEvent_Failed keeps kKitFailed.
  if (request_ == Request::kNone || done_) return;
  result_ = result;
  done_ = true;
}

void KitHost::notify(uint32_t event, void* information) {
  // Only page-image and page-size events set page, so every other report carries 0.
  uint32_t page = 0;
  switch (event) {
    case KitEvent_Ready:
      ready_ = true;
      break;
    case KitEvent_Failed:
      complete(kRefused);
      break;
    case KitEvent_DocumentLoaded:
      if (request_ == Request::kLoad) loadedMark_ = true;
      break;
    case KitEvent_DocumentInfo: {
      auto* info = static_cast<KitDocumentInfo*>(information);
      if (request_ == Request::kLoad && info->mimeType) mime_ = info->mimeType;
      break;
    }
    case KitEvent_ThumbnailReady: {
      auto* result = static_cast<KitThumbnailResult*>(information);
      page = result->page;
      // Only the requested page completes a render; images of other pages are recorded and
      // dropped.
      if (request_ == Request::kRender && result->page == requestPage_) {
        auto* bytes = static_cast<const unsigned char*>(result->image);
        image_->assign(bytes, bytes + result->length);
        complete(kOk);
      }
      break;
    }
    case KitEvent_PageSizeReady: {
      auto* info = static_cast<KitPageSizeInfo*>(information);
      page = info->page;
      if (request_ == Request::kPageSize && info->page == requestPage_ && info->dpi == requestDpi_) {
        width_ = info->width;
        height_ = info->height;
        complete(info->status == KitStatus_Success ? kOk : kRefused);
      }
      break;
    }
  }
  reports_.push_back(Report{Report::kEvent, event, page});
  // A load completes on whichever comes last of the loaded event, the MIME type and the page
  // count, so this check is repeated in setPageCount().
  if (request_ == Request::kLoad && loadedMark_ && !mime_.empty() && pageCount_ >= 1) complete(kOk);
}

void KitHost::error(uint32_t code) {
  reports_.push_back(Report{Report::kError, code, 0});
  switch (code) {
    // Each known error ends the request with its own result; any other code ends it as kRefused.
    case KitError_Failed: return complete(kKitFailed);
    case KitError_Unsupported: return complete(kKitUnsupported);
    case KitError_NoMemory: return complete(kKitNoMemory);
    default: return complete(kRefused);
  }
}

void KitHost::setPageCount(int32_t count) {
  // A count of -1 is recorded as code 4294967295 but leaves pageCount_ below 1, so a load does not
  // complete on it.
  reports_.push_back(Report{Report::kPageCount, uint32_t(count), 0});
  pageCount_ = count;
  if (request_ == Request::kLoad && loadedMark_ && !mime_.empty() && pageCount_ >= 1) complete(kOk);
}

void* KitHost::allocate(uint32_t size) {
  // The cap counts only the sizes asked for, not the headers: with a cap of 100 and 60 held, a
  // 50-byte request fails and a 40-byte one succeeds.
  if (memoryCap_ && hostBytes_ + size > memoryCap_) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
  if (!block) return nullptr;
  Header header{size, -1};
  std::memcpy(block, &header, sizeof header);
  hostBytes_ += size;
  return block + kBlockHeader;
}

void* KitHost::allocateShared(uint32_t size, int* file, uint32_t* offset) {
  if (memoryCap_ && hostBytes_ + size > memoryCap_) return nullptr;
  // Each shared block has its own memory file; the kit gets that file and an offset of
  // kBlockHeader, so the header sits just before the bytes it sees.
  int memory = memfd_create("kit-host-block", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (memory < 0) return nullptr;
  void* block = MAP_FAILED;
  if (ftruncate(memory, off_t(size + kBlockHeader)) == 0) {
    block = mmap(nullptr, size + kBlockHeader, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
  }
  // When sizing or mapping fails, the file is closed and nothing is counted against the cap.
  if (block == MAP_FAILED) {
    close(memory);
    return nullptr;
  }
  Header header{size, memory};
  std::memcpy(block, &header, sizeof header);
  hostBytes_ += size;
  sharedFiles_.push_back(memory);
  *file = memory;
  *offset = kBlockHeader;
  return static_cast<unsigned char*>(block) + kBlockHeader;
}

// The header sits 16 bytes before the address: a negative file means a malloc block, which is
// freed whole; otherwise the whole mapping, header included, is unmapped and its file closed and
// dropped from sharedFiles_.
void KitHost::release(void* address) {
  if (!address) return;
  unsigned char* block = static_cast<unsigned char*>(address) - kBlockHeader;
  Header header;
  std::memcpy(&header, block, sizeof header);
  hostBytes_ -= header.size;
  if (header.file < 0) return std::free(block);
  munmap(block, header.size + kBlockHeader);
  close(header.file);
  sharedFiles_.erase(std::find(sharedFiles_.begin(), sharedFiles_.end(), header.file));
}

}  // namespace testing_support
}  // namespace pagekit

using pagekit::testing_support::KitHost;

// The worker's callbacks, as far as the page kit calls them.
extern "C" {

void AlienContext_setKit(alienContext* ac, KitInstance* kit) {
  // The kit is stored in the context even when no host matches it.
  ac->kit = kit;
  if (KitHost* host = KitHost::of(ac)) host->setKit(kit);
}

KitInstance* AlienContext_getKit(void) {
  KitHost* host = KitHost::ofThisThread();
  return host ? host->kit() : nullptr;
}

void AlienConfig_init(alienContext* ac) {
  if (KitHost* host = KitHost::of(ac)) host->configure();
}

// Needs no host; 1 when the kit registered its formats, 0 otherwise.
int AlienConfig_registerFormats(KitFormatRegistry* registry) { return KitFormats_registerAll(registry) ? 1 : 0; }

void AlienEvent_notify(alienContext* ac, uint32_t event, void* information) {
  if (KitHost* host = KitHost::of(ac)) host->notify(event, information);
}

void AlienError_report(alienContext* ac, uint32_t error, void*) {
  if (KitHost* host = KitHost::of(ac)) host->error(error);
}

void AlienDocument_setPageCount(alienContext* ac, uint32_t, int32_t pageCount) {
  if (KitHost* host = KitHost::of(ac)) host->setPageCount(pageCount);
}

void AlienTimer_request(alienContext* ac, uint32_t* timerId, uint32_t) {
  *timerId = KitTimer_Id;
  if (KitHost* host = KitHost::of(ac)) host->requestTimer();
}

void* AlienMemory_malloc(const uint32_t* size) {
  KitHost* host = KitHost::ofThisThread();
  return host ? host->allocate(*size) : nullptr;
}

void* AlienMemory_mallocShared(const uint32_t* size, int* descriptor, uint32_t* offset) {
  KitHost* host = KitHost::ofThisThread();
  return host ? host->allocateShared(*size, descriptor, offset) : nullptr;
}

void AlienMemory_free(void* block) {
  if (KitHost* host = KitHost::ofThisThread()) host->release(block);
}

}  // extern "C"
