// The mount table of /proc/self/mountinfo and the block devices of /proc/partitions, read
// into plain records. Pure functions over the files' text; any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct MountEntry {
  uint32_t major = 0;
  uint32_t minor = 0;
  std::string root;        // the folder of the file system mounted here ("/" for all of it)
  std::string mountPoint;  // octal escapes ("\040") decoded
  std::string fsType;
  std::string source;
};

// Lines that don't parse are skipped.
std::vector<MountEntry> parseMountInfo(const std::string& text);

struct PartitionLine {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint64_t blocks = 0;  // KiB
  std::string name;     // kernel name, "!" where the device path has "/"
};

// The header and lines that don't parse are skipped.
std::vector<PartitionLine> parsePartitions(const std::string& text);

// The whole text of a file; false when it can't be read.
bool readTextFile(const std::string& path, std::string* text);

}  // namespace platform
