/*
 * Parses the text of /proc/self/mountinfo and /proc/partitions into MountEntry and PartitionLine
 * records, and readTextFile supplies that text. Each line is split on whitespace, and a line whose
 * fields don't parse is skipped. Mount fields are decoded from the kernel's octal escapes only
 * after the split, so an escaped space never breaks a field in two.
 */
#include "platform/mountinfo.h"

#include <fstream>
#include <sstream>

#include "platform/decimal.h"

namespace platform {

namespace {

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// The kernel writes space, tab, newline and backslash in mount fields as "\ooo".
std::string unescapeField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash followed by fewer than three octal digits is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
        isOctal(field[i + 3])) {
      // The three octal digits give one byte: "\040" is 0*64 + 4*8 + 0 = 32, a space.
      out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (in >> field) fields.push_back(field);
  return fields;
}

}  // namespace

std::vector<MountEntry> parseMountInfo(const std::string& text) {
  std::vector<MountEntry> entries;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional...] - fstype source super-options
    std::vector<std::string> fields = splitFields(line);
    // Optional fields start at index 6 and run up to the "-" separator. Fstype and source follow
    // it, so a line needs at least two fields past the separator.
    size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    MountEntry entry;
    if (separator + 2 >= fields.size() || !parseDeviceNumber(fields[2], &entry.major, &entry.minor)) continue;
    entry.root = unescapeField(fields[3]);
    entry.mountPoint = unescapeField(fields[4]);
    entry.fsType = unescapeField(fields[separator + 1]);
    entry.source = unescapeField(fields[separator + 2]);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<PartitionLine> parsePartitions(const std::string& text) {
  std::vector<PartitionLine> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields = splitFields(line);
    PartitionLine entry;
    if (fields.size() != 4 || !parseDecimal(fields[0], &entry.major) || !parseDecimal(fields[1], &entry.minor) ||
        !parseDecimal(fields[2], &entry.blocks)) {
      continue;
    }
    entry.name = fields[3];
    lines.push_back(std::move(entry));
  }
  return lines;
}

bool readTextFile(const std::string& path, std::string* text) {
  // Binary mode returns the bytes unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream contents;
  contents << in.rdbuf();
  *text = contents.str();
  // Reading to the end sets eof and may set failbit, so only badbit counts as a failed read.
  return !in.bad();
}

}  // namespace platform
