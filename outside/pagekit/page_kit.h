// PageKit: one instance of the page kit, bound to one open document of the host. The kit
// operations (kit_operations.cc) land here.
//
// What a request does:
//   load       the document is read through the host's file callbacks, a chunk a timer
//              tick, so secure-store routing applies and the host's time-outs are checked
//              between chunks, into a shared block of the host's allocator (a memory
//              file), so the host's cap for the document bounds its bytes too; the file is
//              then sealed and an engine process (render_engine.h) maps it, parses the
//              document and measures every page. Answer: KitEvent_DocumentLoaded,
//              KitEvent_DocumentInfo ("application/pdf") and the page count, or one error.
//   page size  answered from the page shapes measured at load, on the next tick:
//              KitEvent_PageSizeReady.
//   render     the engine renders and encodes the page; the PNG is copied into host
//              memory and handed over with KitEvent_ThumbnailReady, or one error comes.
//   cancel     the render in hand is dropped at once and told to stop; an engine that
//              hasn't stopped it within its grace is killed, and the next render gets a
//              fresh engine, which parses the document again. Nothing is ever reported for
//              a cancelled render.
// Shutting down kills the engine, waiting for nothing, and gives the document's bytes back
// to the host.
// Errors: KitError_Failed (the document can't be read, a damaged PDF, no pages, a render
// that fails), KitError_Unsupported (not a PDF, an encrypted PDF), KitError_NoMemory
// (memory, or a bitmap or document too large). Arguments the kit cannot serve (no document,
// a page out of range, a format other than PNG, a request while another is in hand) are
// refused by answering 0.
//
// The fonts directory an instance is given (KIT_SETTING_FONTS_DIRECTORY) goes to each of
// its engines, which hand it to fontconfig (font_directory.h); the host process never scans
// it.
//
// Threads: every method runs on the thread the host drives the kit from, one call at a
// time, and the kit calls the host back only from inside those calls, so always on that
// thread: the host's rule of one thread in the kit a document holds. The engine is a
// process of its own, which the kit's calls drive: while a job runs, or a cancelled one
// winds down, each timer tick waits for it a few milliseconds, so the host's loop does not
// spin.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine_job.h"
#include "render_engine.h"
#include "thumbnailer/kit/document-kit.h"

// What the kit hands the host to register its formats; the host passes it back to
// KitFormats_registerAll.
struct KitFormatRegistry {
  bool registered = false;
};

namespace pagekit {

class PageKit {
 public:
  explicit PageKit(alienContext* context) : context_(context) {}
  ~PageKit();
  PageKit(const PageKit&) = delete;
  PageKit& operator=(const PageKit&) = delete;

  // Start-up: hands `self` to the host and runs the initialisers; the first tick then
  // reports KitEvent_Ready. False when an initialiser fails: the instance has then ended
  // as shutdown() ends it, without the event, and the host holds no kit.
  bool start(KitInstance* self, KitAppInitialiser app, KitThreadModelInitialiser threadModel);
  // The initialisers: the kit takes over the document's cooperative threads (it ends them
  // when it ends); the host sets up files, hands over its settings and registers formats.
  void useThreadModel() { ownsThreadModel_ = true; }
  bool initialiseApp();
  // Ending: what is in hand is dropped, KitEvent_ShutDown is reported, and the cooperative
  // threads of the document are destroyed.
  void shutdown();

  void timerExpired();
  bool loadDocument(const char* path);
  bool render(uint32_t page, uint32_t maxWidth, uint32_t maxHeight, uint32_t dpi,
              uint32_t formatIndex);
  bool pageSize(uint32_t page, uint32_t dpi);
  void cancel();
  void setString(const char* key, const char* value);

  // How long one tick waits for a running job.
  static constexpr int kTickWaitMs = 10;
  // The most a tick reads of the document before it lets the host look at its deadlines.
  static constexpr uint32_t kReadChunk = 1 << 20;
  static constexpr int kChunksPerTick = 8;

 private:
  enum class Load { kNone, kReading, kParsing, kLoaded, kFailed };

  struct PendingSize {
    bool asked = false;
    uint32_t page = 0, dpi = 0;
  };

  // The document's bytes, in a shared block of the host's allocator: the host's cap
  // bounds them, and engines map the block's file. Used on the kit's thread.
  class HostBytes {
   public:
    ~HostBytes() { release(); }
    // Room for capacity bytes, keeping those read: false when the host refuses it.
    bool reserve(size_t capacity);
    char* end() { return data_ + size_; }
    size_t room() const { return capacity_ - size_; }
    size_t size() const { return size_; }
    void grow(size_t added) { size_ += added; }
    // No byte changes from now on, nor the file's size: false when the file can't be
    // sealed so.
    bool seal();
    DocumentFile file() const { return DocumentFile{file_, offset_, size_}; }
    void release();

   private:
    char* data_ = nullptr;
    int file_ = -1;
    uint32_t offset_ = 0;
    size_t size_ = 0;
    size_t capacity_ = 0;
  };

  void requestTick();
  bool hasWork() const;
  void readSome();
  void finishReading(uint32_t error);
  void answerPageSize();
  void pollJob();
  void deliverOpened(const EngineJob& job);
  void deliverRendered(const EngineJob& job);
  void reportError(uint32_t error);
  void endInstance();
  bool ensureEngine();
  void startJob(std::shared_ptr<EngineJob> job);
  void dropJob();

  alienContext* const context_;
  std::string fontsDirectory_;  // "" for none
  bool ownsThreadModel_ = false;
  bool readyReported_ = false;

  Load load_ = Load::kNone;
  std::string path_;
  int fd_ = -1;        // the document while it is read
  HostBytes bytes_;    // filled while reading, then read by the engine
  std::vector<PageShape> pages_;

  PendingSize pendingSize_;
  std::unique_ptr<RenderEngine> engine_;  // kept for the next job; null until the first
  std::shared_ptr<EngineJob> job_;        // the open or render in hand
};

}  // namespace pagekit
