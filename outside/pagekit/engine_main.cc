// pagekit-engine: the process in which the page kit runs one document's Poppler work (see
// render_engine.h for the kit's side, engine_protocol.h for what they say).
//
// Started by the kit with its socket as descriptor 3 and the document's memory file as 4
// (engine_process.h), it ties itself to the kit: it dies with the host thread that started
// it (PR_SET_PDEATHSIG) and ends once the socket closes. Before it reads any of the
// document it limits its own address space to what it has mapped (the program, its
// libraries, the document) and the kit's memory cap, so whatever Poppler allocates for a
// page stays within that cap. Under AddressSanitizer and ThreadSanitizer, whose shadow
// memory takes a large part of the address space, no limit is set.
//
// Then it runs one job at a time: the document is parsed by the first job, the fonts
// directory goes to fontconfig before the first page, and a render gives up between
// drawing operators once a stop record has come. Anything that doesn't stop, the kit ends
// by killing the process.
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include "engine_protocol.h"
#include "font_directory.h"
#include "pdf_document.h"
#include "png_encoder.h"

namespace pagekit {
namespace {

using protocol::JobKind;
using protocol::JobRecord;

constexpr int kChannel = protocol::kChannelDescriptor;

bool readWhole(int fd, void* buffer, size_t size) {
  auto* at = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t got = read(fd, at, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= size_t(got);
  }
  return true;
}

bool sendWhole(int fd, const void* buffer, size_t size) {
  auto* at = static_cast<const unsigned char*>(buffer);
  while (size > 0) {
    ssize_t sent = send(fd, at, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    at += sent;
    size -= size_t(sent);
  }
  return true;
}

// True once the kit asked the job in hand to stop: a stop record waits on the socket. It
// is taken, so the next job starts with none.
bool stopAsked() {
  JobRecord record;
  ssize_t seen = recv(kChannel, &record, sizeof record, MSG_PEEK | MSG_DONTWAIT);
  if (seen != ssize_t(sizeof record) || record.kind != JobKind::kStop) return false;
  return readWhole(kChannel, &record, sizeof record);
}

// The document's bytes, mapped read-only from the kit's memory file.
bool mapDocument(const protocol::EngineArguments& arguments, DocumentBytes* bytes) {
  const int file = protocol::kDocumentDescriptor;
  struct stat info;
  uint64_t end = arguments.documentOffset + arguments.documentSize;
  if (fstat(file, &info) != 0 || end < arguments.documentOffset || uint64_t(info.st_size) < end) return false;
  void* mapped = end ? mmap(nullptr, end, PROT_READ, MAP_SHARED, file, 0) : nullptr;
  if (mapped == MAP_FAILED) return false;
  close(file);
  *bytes = DocumentBytes{static_cast<const char*>(mapped) + arguments.documentOffset,
                         size_t(arguments.documentSize)};
  return true;
}

// The address space the engine has now, plus the cap.
void limitAddressSpace(uint64_t cap) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  unsigned long long pages = 0;
  FILE* statm = fopen("/proc/self/statm", "re");
  if (!statm) return;
  bool read = fscanf(statm, "%llu", &pages) == 1;
  fclose(statm);
  if (!read) return;
  rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + rlim_t(cap);
  struct rlimit space = {limit, limit};
  setrlimit(RLIMIT_AS, &space);
#else
  (void)cap;
#endif
}

JobOutcome outcomeOf(PdfDocument::Status status) {
  switch (status) {
    case PdfDocument::Status::kNotPdf: return JobOutcome::kNotPdf;
    case PdfDocument::Status::kLocked: return JobOutcome::kLocked;
    case PdfDocument::Status::kNoPages: return JobOutcome::kNoPages;
    case PdfDocument::Status::kTooLarge: return JobOutcome::kNoMemory;
    default: return JobOutcome::kDamaged;
  }
}

class Engine {
 public:
  Engine(DocumentBytes bytes, std::string fontsDirectory) : bytes_(bytes), fontsDirectory_(std::move(fontsDirectory)) {}

  // The job's answer, and its bytes in *out.
  JobOutcome run(const JobRecord& job, std::vector<unsigned char>* out) {
    if (!document_) {
      if (stopAsked()) return JobOutcome::kCancelled;
      PdfDocument::Status status;
      document_ = PdfDocument::open(bytes_, &status);
      if (!document_) return outcomeOf(status);
    }
    if (job.kind == JobKind::kOpen) {
      *out = protocol::encodeShapes(document_->pageShapes());
      return JobOutcome::kOk;
    }
    if (!fontsAdded_) {
      fontsAdded_ = true;
      if (!fontsDirectory_.empty()) addFontDirectory(fontsDirectory_);
    }
    RenderPlan plan;
    plan.resolution = job.resolution;
    plan.size = PixelSize{job.width, job.height};
    PageBitmap bitmap;
    switch (document_->render(job.page, plan, stopAsked, &bitmap)) {
      case PdfDocument::Render::kStopped: return JobOutcome::kCancelled;
      case PdfDocument::Render::kFailed: return JobOutcome::kRenderFailed;
      case PdfDocument::Render::kOk: break;
    }
    // The bitmap is made; encoding it for nobody is not.
    if (stopAsked()) return JobOutcome::kCancelled;
    switch (encodePng(bitmap.view(), plan.resolution, out)) {
      case PngStatus::kOk: return JobOutcome::kOk;
      case PngStatus::kNoMemory: return JobOutcome::kNoMemory;
      default: return JobOutcome::kRenderFailed;
    }
  }

 private:
  const DocumentBytes bytes_;
  const std::string fontsDirectory_;
  std::unique_ptr<PdfDocument> document_;
  bool fontsAdded_ = false;
};

// Serves jobs until the kit goes.
void serve(Engine* engine) {
  for (;;) {
    JobRecord job;
    if (!readWhole(kChannel, &job, sizeof job)) return;
    if (job.kind == JobKind::kStop) continue;  // for a job answered already
    std::vector<unsigned char> bytes;
    JobOutcome outcome;
    try {
      outcome = engine->run(job, &bytes);
    } catch (const std::bad_alloc&) {
      outcome = JobOutcome::kNoMemory;
    }
    if (outcome != JobOutcome::kOk) bytes.clear();
    protocol::AnswerHeader header{outcome, 0, bytes.size()};
    if (!sendWhole(kChannel, &header, sizeof header) || !sendWhole(kChannel, bytes.data(), bytes.size())) return;
  }
}

}  // namespace
}  // namespace pagekit

int main(int argc, char** argv) {
  using namespace pagekit;
  protocol::EngineArguments arguments;
  if (!protocol::parseArguments(argc, argv, &arguments)) {
    fprintf(stderr, "%s: started by the page kit only\n", argc ? argv[0] : "pagekit-engine");
    return 2;
  }
  // Dies with the thread that started it; if that went already, with nothing left to do.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != pid_t(arguments.parent)) return 1;
  DocumentBytes bytes;
  if (!mapDocument(arguments, &bytes)) return 1;
  limitAddressSpace(arguments.memoryCap);
  Engine engine(bytes, arguments.fontsDirectory);
  serve(&engine);
  // The kit has gone: nothing to flush, nothing to free.
  _exit(0);
}
