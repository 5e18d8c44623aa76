// What the kit and an engine process (engine_main.cc) say to each other over their socket,
// and how the kit starts the engine program. Plain records and pure functions, shared by
// both sides; safe from any thread.
//
// The kit writes job records; the engine answers each job with one answer: a header and
// `length` bytes after it (a page's PNG, or the page shapes of the document). A stop
// record asks the engine to give up the job in hand; one that comes after the job was
// answered is read and dropped. Both sides run on one machine and one build: records go
// in the machine's byte order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "page_geometry.h"

namespace pagekit {

// What became of a job.
enum class JobOutcome : uint32_t {
  kOk = 0,
  kNotPdf,        // the bytes are no PDF at all
  kDamaged,       // a PDF that Poppler cannot open
  kLocked,        // an encrypted PDF that the empty password does not open
  kNoPages,       // a PDF without pages
  kNoMemory,      // memory ran out, or the document or bitmap is too large
  kRenderFailed,  // Poppler gave no image of the page, or PNG encoding failed
  kCancelled,     // the kit cancelled the job before it was done
};

namespace protocol {

// The descriptors the engine program starts with, besides 0 to 2: its end of the socket
// and the memory file that holds the document.
constexpr int kChannelDescriptor = 3;
constexpr int kDocumentDescriptor = 4;

// The engine's arguments, after the program's name: the kit's process id, the document's
// offset and size in its file, the memory cap in bytes, and the fonts directory ("" for
// none).
struct EngineArguments {
  int64_t parent = 0;
  uint64_t documentOffset = 0;
  uint64_t documentSize = 0;
  uint64_t memoryCap = 0;
  std::string fontsDirectory;
};
std::vector<std::string> formatArguments(const EngineArguments& arguments);
// False when argv isn't what formatArguments makes.
bool parseArguments(int argc, const char* const* argv, EngineArguments* arguments);

enum class JobKind : uint32_t { kOpen = 1, kRender = 2, kStop = 3 };

struct JobRecord {
  JobKind kind;
  int32_t page;       // kRender: index from 0
  double resolution;  // kRender: the plan
  uint32_t width;
  uint32_t height;
  uint64_t reserved;
};
static_assert(sizeof(JobRecord) == 32, "job records have one size");

struct AnswerHeader {
  JobOutcome outcome;
  uint32_t reserved;
  uint64_t length;  // bytes that follow
};
static_assert(sizeof(AnswerHeader) == 16, "answer headers have one size");

// A page shape as it travels.
struct ShapeRecord {
  double widthPt;
  double heightPt;
  int32_t rotation;
  int32_t reserved;
};
static_assert(sizeof(ShapeRecord) == 24, "shape records have one size");

std::vector<unsigned char> encodeShapes(const std::vector<PageShape>& shapes);
// False when bytes aren't whole records.
bool decodeShapes(const std::vector<unsigned char>& bytes, std::vector<PageShape>* shapes);

}  // namespace protocol
}  // namespace pagekit
