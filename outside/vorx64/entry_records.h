// What the library keeps per inode by name or key: directory entries, extended
// attributes and message maps, each as the versions that wrote them left it.
// Plain values, like the rest of an inode's data: a transaction copies them before
// its first change and an abort puts the copy back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace vorx64 {

// What one version made of a directory name: an entry naming a child inode, or
// the entry's removal.
struct DirEntry {
  int32_t type = 0;
  int32_t cino = 0;
  bool removed = false;
};

// A directory: its names, each with its history by version. Version v sees the
// newest record at or before v.
using Directory = std::map<std::string, std::map<int32_t, DirEntry>>;

// Extended attributes by aid, each with its data by version.
using Attributes = std::map<int32_t, std::map<int32_t, std::string>>;

// What one version of a message key holds: its info and its data version. Each
// has its own delete call; the version goes when both are gone.
struct MessageVersion {
  std::optional<std::string> info;
  std::optional<int32_t> dver;
};

// A block or blob of message data, kept once under its hash (or sum) for every
// message that holds it.
struct SharedData {
  int64_t handle = 0;
  int64_t size = 0;
  int64_t disksize = 0;
  int32_t dindex = 0;  // blocks: the data file, its version, the offset in it
  int32_t dver = 0;
  int64_t coff = 0;
  int64_t holds = 0;
};

struct MessageMap {
  std::map<std::pair<std::string, int32_t>, MessageVersion> versions;  // by key, then version
  std::map<std::string, SharedData> blocks;                            // by hash
  std::map<std::string, SharedData> blobs;                             // by sum
};

}  // namespace vorx64
