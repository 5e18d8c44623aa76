// KitHost: a small stand-in for the thumbnailer's document worker, enough to drive the
// page kit in tests. It starts one kit instance for one document, implements the host
// callbacks of the worker that the kit calls (configuration, events, errors, page count,
// memory, timers), and serves one request at a time: it calls the kit's timer whenever
// the kit asks for it and, like the worker, gives a request up at its deadline (a render
// is then cancelled). The file and thread callbacks are the host layer's.
//
// It records every event and error the kit reports and checks that each callback comes on
// the thread that drives the host. One KitHost per test; not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "thumbnailer/kit/document-kit.h"

namespace pagekit {
namespace testing_support {

class KitHost {
 public:
  // Results, as the worker answers its callers.
  static constexpr int kOk = 0, kRefused = -1, kTimedOut = -4;
  static constexpr int kKitFailed = -6, kKitUnsupported = -7, kKitNoMemory = -8;

  // What the kit reported, in order.
  struct Report {
    enum Kind { kEvent, kError, kPageCount } kind;
    uint32_t code;  // the event or error; the count for kPageCount
    uint32_t page;  // of a page image or page size
  };

  // Starts a kit instance; fontsDirectory (when not empty) is handed to it.
  explicit KitHost(const std::string& fontsDirectory = "");
  ~KitHost();
  KitHost(const KitHost&) = delete;
  KitHost& operator=(const KitHost&) = delete;

  bool started() const { return kit_ != nullptr; }

  // Loads the document; done once the kit reported it loaded, its MIME type and at least
  // one page.
  int load(const std::string& path, int timeoutMs);
  int pageCount() const { return pageCount_; }
  const std::string& mimeType() const { return mime_; }

  int pageSize(uint32_t page, uint32_t dpi, uint32_t* width, uint32_t* height);
  int render(uint32_t page, uint32_t maxWidth, uint32_t maxHeight, uint32_t dpi, int timeoutMs,
             std::vector<unsigned char>* image, uint32_t formatIndex = KitFormat_Png);

  // Serves the kit's timer until nothing is pending or the time is up: lets a kit that
  // should stay silent prove it.
  void idle(int timeoutMs);

  // Ends the instance (the destructor does too).
  void shutdown();

  const std::vector<Report>& reports() const { return reports_; }
  int count(Report::Kind kind, uint32_t code) const;

  // The host allocator: what the kit holds, and a cap on it (0: none).
  uint64_t hostBytes() const { return hostBytes_; }
  void setMemoryCap(uint64_t bytes) { memoryCap_ = bytes; }
  // The memory files of the shared blocks the kit holds.
  const std::vector<int>& sharedFiles() const { return sharedFiles_; }

  // False once a callback came on another thread than the one that made the host.
  bool callbacksOnHostThread() const { return onHostThread_; }

  // The callbacks land here.
  static KitHost* of(alienContext* context);
  static KitHost* ofThisThread();
  void setKit(KitInstance* kit) { kit_ = kit; }
  KitInstance* kit() const { return kit_; }
  void configure();
  void notify(uint32_t event, void* information);
  void error(uint32_t code);
  void setPageCount(int32_t count);
  void requestTimer() { wakePending_ = true; }
  void* allocate(uint32_t size);
  void* allocateShared(uint32_t size, int* file, uint32_t* offset);
  void release(void* block);

 private:
  enum class Request { kNone, kLoad, kPageSize, kRender };

  // Serves the request in hand until it completes or its deadline passes.
  int serve(Request request, int timeoutMs);
  void complete(int result);
  void checkThread();

  const std::thread::id hostThread_ = std::this_thread::get_id();
  const std::string fontsDirectory_;
  alienContext* context_ = nullptr;
  KitInstance* kit_ = nullptr;
  bool ready_ = false;
  bool wakePending_ = false;
  bool onHostThread_ = true;

  Request request_ = Request::kNone;
  bool done_ = false;
  int result_ = 0;
  std::string loadPath_;
  bool loadSent_ = false, loadedMark_ = false;
  uint32_t requestPage_ = 0, requestDpi_ = 0, requestMaxWidth_ = 0, requestMaxHeight_ = 0, requestFormat_ = 0;
  uint32_t width_ = 0, height_ = 0;
  std::vector<unsigned char>* image_ = nullptr;

  int pageCount_ = 0;
  std::string mime_;
  std::vector<Report> reports_;
  uint64_t hostBytes_ = 0, memoryCap_ = 0;
  std::vector<int> sharedFiles_;
};

}  // namespace testing_support
}  // namespace pagekit
