/*
 * Drives one document through the host's timer: loadDocument, render and pageSize only record a
 * request and ask for a tick, and timerExpired does the work in slices. The file is read into
 * HostBytes, a shared block from the host's allocator, which is sealed before an engine maps its
 * file. job_ holds the single job in hand, either the open or one render, and pollJob hands its
 * outcome to deliverOpened or deliverRendered. load_ gates requests: render and pageSize wait for
 * kLoaded, and loadDocument is taken only from kNone.
 */
#include "page_kit.h"

#include <fcntl.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

namespace pagekit {

namespace {

constexpr char kMimeType[] = "application/pdf";

// The status of a page-size answer for a page the kit can't size.
constexpr uint32_t kSizeUnknown = KitError_Failed;

// Not-a-PDF and locked become Unsupported, no memory stays NoMemory, and every other outcome falls
// to Failed.
uint32_t errorFor(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::kNotPdf:
    case JobOutcome::kLocked:
      return KitError_Unsupported;
    case JobOutcome::kNoMemory:
      return KitError_NoMemory;
    default:
      return KitError_Failed;
  }
}

}  // namespace

PageKit::~PageKit() { engine_.reset(); }

// A capacity no larger than the current one succeeds untouched. Growing takes a whole new shared
// block and copies the bytes read so far across, freeing the old block only after the copy.
// Capacities past UINT32_MAX are refused because the host call takes 32 bits.
bool PageKit::HostBytes::reserve(size_t capacity) {
  if (capacity <= capacity_) return true;
  if (capacity > UINT32_MAX) return false;
  uint32_t asked = uint32_t(capacity);
  int file = -1;
  uint32_t offset = 0;
  char* grown = static_cast<char*>(AlienMemory_mallocShared(&asked, &file, &offset));
  if (!grown) return false;
  if (size_) std::memcpy(grown, data_, size_);
  AlienMemory_free(data_);
  data_ = grown;
  file_ = file;
  offset_ = offset;
  capacity_ = capacity;
  return true;
}

bool PageKit::HostBytes::seal() {
  // The file is the host's memory: an engine that could write it would change the host's
  // bytes, and one that could shrink it would make the host's own mapping fault.
  return file_ >= 0 &&
         fcntl(file_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) == 0;
}

// Every field is reset, so reserve starts from nothing and seal fails until a new block is taken.
void PageKit::HostBytes::release() {
  AlienMemory_free(data_);
  data_ = nullptr;
  file_ = -1;
  offset_ = 0;
  size_ = capacity_ = 0;
}

// The kit is registered with the context before the initialisers run. threadModel runs first, and
// app runs only if it succeeds. On failure, endInstance undoes the registration.
bool PageKit::start(KitInstance* self, KitAppInitialiser app, KitThreadModelInitialiser threadModel) {
  AlienContext_setKit(context_, self);
  if (!threadModel(self) || !app(self)) {
    endInstance();
    return false;
  }
  requestTick();
  return true;
}

bool PageKit::initialiseApp() {
  AlienFile_initialise(context_);
  AlienConfig_init(context_);
  KitFormatRegistry registry;
  return AlienConfig_registerFormats(&registry) && registry.registered;
}

// The job and the engine go before the bytes are released, since the engine maps the block's file.
void PageKit::shutdown() {
  dropJob();
  engine_.reset();
  bytes_.release();
  if (fd_ >= 0) {
    AlienFile_close(context_, fd_);
    fd_ = -1;
  }
  AlienEvent_notify(context_, KitEvent_ShutDown, nullptr);
  AlienFile_finalise(context_);
  endInstance();
}

// Threads are destroyed only after useThreadModel. Clearing the flag means a second call destroys
// nothing.
void PageKit::endInstance() {
  if (ownsThreadModel_) AlienThread_destroyAll(context_);
  ownsThreadModel_ = false;
  AlienContext_setKit(context_, nullptr);
}

void PageKit::requestTick() {
  uint32_t timer = 0;
  AlienTimer_request(context_, &timer, 0);
}

// Keeps ticks coming while an engine is still busy after job_ is gone, such as one winding down a
// dropped render.
bool PageKit::hasWork() const {
  return load_ == Load::kReading || pendingSize_.asked || job_ || (engine_ && engine_->busy());
}

void PageKit::timerExpired() {
  if (!readyReported_) {
    readyReported_ = true;
    AlienEvent_notify(context_, KitEvent_Ready, nullptr);
  }
  if (load_ == Load::kReading) readSome();
  if (pendingSize_.asked) answerPageSize();
  if (job_ || (engine_ && engine_->busy())) pollJob();
  if (hasWork()) requestTick();
}

// The path is copied before load_ changes, so a failed copy leaves the kit able to load.
bool PageKit::loadDocument(const char* path) {
  if (!path || load_ != Load::kNone) return false;
  try {
    path_ = path;
  } catch (const std::bad_alloc&) {
    return false;
  }
  load_ = Load::kReading;
  requestTick();
  return true;
}

// The first tick opens and sizes the file, and each tick reads at most kChunksPerTick chunks of
// kReadChunk. For example, a 3 MiB file reserves 3 MiB + 1 bytes and reads three full chunks. The
// fourth read asks for the one spare byte and gets 0, which ends the read in the same tick without
// growing.
void PageKit::readSome() {
  if (fd_ < 0) {
    fd_ = AlienFile_open(context_, path_.c_str(), KitOpen_ReadOnly);
    if (fd_ < 0) return finishReading(KitError_Failed);
    // Room for the whole file and the read that finds its end, asked of the host at once:
    // a document past the host's cap fails before a byte of it is read.
    KitFileInfo info{};
    uint64_t size = 0;
    if (AlienFile_fstat(context_, fd_, &info) == 0) size = uint64_t(info.sizeHigh) << 32 | info.sizeLow;
    if (size >= uint64_t(INT_MAX) || !bytes_.reserve(size ? size + 1 : kReadChunk)) {
      return finishReading(KitError_NoMemory);
    }
  }
  for (int chunk = 0; chunk < kChunksPerTick; ++chunk) {
    // A file that grows while it is read gets more room, within the host's cap.
    if (!bytes_.room()) {
      if (bytes_.size() >= size_t(INT_MAX) || !bytes_.reserve(std::min(2 * bytes_.size(), size_t(INT_MAX)))) {
        return finishReading(KitError_NoMemory);
      }
    }
    uint32_t want = uint32_t(std::min<size_t>(bytes_.room(), kReadChunk));
    int32_t got = AlienFile_read(context_, fd_, bytes_.end(), want);
    if (got < 0) return finishReading(KitError_Failed);
    if (got == 0) return finishReading(0);
    bytes_.grow(size_t(got));
  }
}

// The file is closed on every outcome, and a successful read must still seal the block. Any
// failure releases the bytes, leaves load_ at kFailed and reports one error.
void PageKit::finishReading(uint32_t error) {
  if (fd_ >= 0) {
    AlienFile_close(context_, fd_);
    fd_ = -1;
  }
  if (!error && !bytes_.seal()) error = KitError_Failed;
  if (error) {
    bytes_.release();
    load_ = Load::kFailed;
    return reportError(error);
  }
  load_ = Load::kParsing;
  startJob(EngineJob::open());
}

// The engine is made once and kept, and it takes the fonts directory as it stands then, so a later
// setString reaches only an engine made after it.
bool PageKit::ensureEngine() {
  if (engine_) return true;
  RenderEngine::Settings settings;
  settings.memoryCap = KIT_MEMORY_CAP;  // Poppler's share of the engine: the cap of a document
  try {
    settings.fontsDirectory = fontsDirectory_;
  } catch (const std::bad_alloc&) {
    return false;
  }
  engine_ = RenderEngine::start(bytes_.file(), settings);
  return engine_ != nullptr;
}

void PageKit::startJob(std::shared_ptr<EngineJob> job) {
  job_ = std::move(job);
  if (ensureEngine()) {
    engine_->submit(job_);
  } else {
    job_->finish(JobOutcome::kNoMemory);  // no process to be had
  }
  requestTick();
}

// job_ is forgotten at once, so pollJob never delivers it, while hasWork keeps ticking as long as
// the engine stays busy.
void PageKit::dropJob() {
  if (!job_) return;
  // A job that never reached an engine (a page too large) is only dropped.
  if (engine_) engine_->cancel();
  job_->cancel();
  job_.reset();
}

// The engine is served even when job_ is empty, which lets a cancelled render wind down. A
// finished job is moved out of job_ before delivery, so the host's callbacks find the kit idle.
void PageKit::pollJob() {
  if (engine_) engine_->serve(std::chrono::milliseconds(kTickWaitMs));
  if (!job_ || !job_->done()) return;
  std::shared_ptr<EngineJob> job = std::move(job_);
  if (job->kind() == EngineJob::Kind::kOpen) {
    deliverOpened(*job);
  } else {
    deliverRendered(*job);
  }
}

void PageKit::deliverOpened(const EngineJob& job) {
  if (job.outcome() != JobOutcome::kOk) {
    load_ = Load::kFailed;
    engine_.reset();
    bytes_.release();
    return reportError(errorFor(job.outcome()));
  }
  pages_ = job.pageShapes();
  load_ = Load::kLoaded;
  AlienEvent_notify(context_, KitEvent_DocumentLoaded, nullptr);
  KitDocumentInfo info{};
  info.mimeType = kMimeType;
  AlienEvent_notify(context_, KitEvent_DocumentInfo, &info);
  AlienDocument_setPageCount(context_, 0, int32_t(pages_.size()));
}

void PageKit::deliverRendered(const EngineJob& job) {
  if (job.outcome() != JobOutcome::kOk) return reportError(errorFor(job.outcome()));
  // The image is handed over in the host's memory, within its cap for the document.
  uint32_t length = uint32_t(job.png().size());
  void* image = AlienMemory_malloc(&length);
  if (!image) return reportError(KitError_NoMemory);
  std::memcpy(image, job.png().data(), length);
  KitThumbnailResult result{};
  result.formatIndex = KitFormat_Png;
  result.image = image;
  result.width = job.plan().size.width;
  result.height = job.plan().size.height;
  result.page = uint32_t(job.page());
  result.length = length;
  AlienEvent_notify(context_, KitEvent_ThumbnailReady, &result);
  AlienMemory_free(image);
}

void PageKit::reportError(uint32_t error) { AlienError_report(context_, error, nullptr); }

// A page planRender finds too large is accepted but never reaches an engine: it becomes a job
// already finished as kNoMemory, and its error comes on the next tick like any other answer.
bool PageKit::render(uint32_t page, uint32_t maxWidth, uint32_t maxHeight, uint32_t dpi,
                     uint32_t formatIndex) {
  if (load_ != Load::kLoaded || job_ || page >= pages_.size() || formatIndex != KitFormat_Png) {
    return false;
  }
  RenderPlan plan;
  PlanStatus planned = planRender(pages_[page], dpi, maxWidth, maxHeight, &plan);
  if (planned == PlanStatus::kNoSize) return false;
  std::shared_ptr<EngineJob> job = EngineJob::render(int(page), plan);
  if (planned == PlanStatus::kTooLarge) {
    job_ = std::move(job);
    job_->finish(JobOutcome::kNoMemory);
    requestTick();
    return true;
  }
  startJob(std::move(job));
  return true;
}

// Only one question may wait at a time. A page out of range, or a dpi of 0, is accepted here and
// answered with kSizeUnknown.
bool PageKit::pageSize(uint32_t page, uint32_t dpi) {
  if (load_ != Load::kLoaded || pendingSize_.asked) return false;
  pendingSize_ = PendingSize{true, page, dpi};
  requestTick();
  return true;
}

void PageKit::answerPageSize() {
  KitPageSizeInfo info{};
  info.status = kSizeUnknown;
  info.page = pendingSize_.page;
  info.dpi = pendingSize_.dpi;
  pendingSize_ = PendingSize{};
  if (info.page < pages_.size() && info.dpi > 0 && pages_[info.page].valid()) {
    PixelSize size = sizeAtResolution(pages_[info.page], info.dpi);
    info.status = KitStatus_Success;
    info.width = size.width;
    info.height = size.height;
  }
  AlienEvent_notify(context_, KitEvent_PageSizeReady, &info);
}

// Only a render is dropped, and the open job runs on.
void PageKit::cancel() {
  if (job_ && job_->kind() == EngineJob::Kind::kRender) dropJob();
}

void PageKit::setString(const char* key, const char* value) {
  if (!key || !value || std::strcmp(key, KIT_SETTING_FONTS_DIRECTORY) != 0) return;
  try {
    fontsDirectory_ = value;
  } catch (const std::bad_alloc&) {
    fontsDirectory_.clear();  // no fonts directory: Poppler's own fonts serve
  }
}

}  // namespace pagekit
