/*
 * Turns an engine's launch arguments into strings and back, and packs page shapes into fixed-size
 * byte records and back. formatArguments builds the five strings that follow the program name in
 * argv, and parseArguments reads that argv in the engine. encodeShapes and decodeShapes are a pair
 * in the same way.
 */
#include "engine_protocol.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pagekit {
namespace protocol {

namespace {

bool parseNumber(const char* text, uint64_t* value) {
  // A leading digit is required because strtoull would also take leading spaces or a minus sign,
  // and "-1" would wrap to a huge value.
  if (!text || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long parsed = std::strtoull(text, &end, 10);
  // errno catches overflow, and a nonzero *end catches trailing text, so "12x" fails.
  if (errno || *end) return false;
  *value = parsed;
  return true;
}

}  // namespace

std::vector<std::string> formatArguments(const EngineArguments& arguments) {
  return {std::to_string(arguments.parent), std::to_string(arguments.documentOffset),
          std::to_string(arguments.documentSize), std::to_string(arguments.memoryCap), arguments.fontsDirectory};
}

bool parseArguments(int argc, const char* const* argv, EngineArguments* arguments) {
  if (argc != 6) return false;
  uint64_t parent;
  // A parent of 0 or above INT32_MAX can be no pid, so it is refused.
  if (!parseNumber(argv[1], &parent) || parent == 0 || parent > uint64_t(INT32_MAX)) return false;
  arguments->parent = int64_t(parent);
  arguments->fontsDirectory = argv[5];
  return parseNumber(argv[2], &arguments->documentOffset) && parseNumber(argv[3], &arguments->documentSize) &&
         parseNumber(argv[4], &arguments->memoryCap);
}

std::vector<unsigned char> encodeShapes(const std::vector<PageShape>& shapes) {
  std::vector<unsigned char> bytes(shapes.size() * sizeof(ShapeRecord));
  for (size_t i = 0; i < shapes.size(); ++i) {
    // The reserved field is zeroed so no indeterminate bytes are sent.
    ShapeRecord record{shapes[i].widthPt, shapes[i].heightPt, shapes[i].rotation, 0};
    std::memcpy(bytes.data() + i * sizeof record, &record, sizeof record);
  }
  return bytes;
}

bool decodeShapes(const std::vector<unsigned char>& bytes, std::vector<PageShape>* shapes) {
  // For example, 48 bytes give two 24-byte records, while 50 bytes are refused.
  if (bytes.size() % sizeof(ShapeRecord)) return false;
  shapes->resize(bytes.size() / sizeof(ShapeRecord));
  for (size_t i = 0; i < shapes->size(); ++i) {
    ShapeRecord record;
    std::memcpy(&record, bytes.data() + i * sizeof record, sizeof record);
    (*shapes)[i] = PageShape{record.widthPt, record.heightPt, record.rotation};
  }
  return true;
}

}  // namespace protocol
}  // namespace pagekit
