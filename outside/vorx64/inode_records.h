// What the library keeps per inode: its usage counters and quotas, its block map,
// its stat records, its blob map and its named entries (entry_records.h). Plain
// values: a transaction copies them before its first change and an abort puts the
// copy back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "entry_records.h"

namespace vorx64 {

// Usage counters of one inode, in the order vorx64.h gives them.
enum Counter {
  kFsCurrentQ,
  kFsCurrentU,
  kFsTotalQ,
  kFsTotalU,
  kStCurrentQ,
  kStCurrentU,
  kStTotalQ,
  kStTotalU,
  kFilesCurrent,
  kFilesTotal,
  kCounters
};

struct Usage {
  int64_t v[kCounters] = {};
};

// One block of a file as a version wrote it: where its data lives.
struct Block {
  int32_t size = 0;
  int64_t handle = 0;
  std::string hash;
  int32_t dfid = 0;  // data file
  int32_t dver = 0;  // data file version
  int64_t coff = 0;  // offset of the stored (compressed) data
  int32_t csize = 0;
};

// Blocks by (offset, version), and the version index: for a version and an
// offset it changed, the data version it refers to.
struct BlockMap {
  std::map<std::pair<int64_t, int32_t>, Block> blocks;
  std::map<std::pair<int32_t, int64_t>, int32_t> versions;
};

// The attributes of an inode as one version left them.
struct StatRecord {
  int32_t flags = 0;
  int64_t size = 0;
  int64_t acl = 0;
  int32_t mtime = 0;
  int32_t method = 0;
  int32_t links = 0;
  uint32_t updates = 0;  // how often this version was written
};

// The whole content of a file as one version committed it. Versions with the same
// content share one handle.
struct Blob {
  std::string hash;
  int64_t size = 0;
  int64_t handle = 0;
};

struct InodeData {
  Usage usage;
  BlockMap bmap;
  std::map<int32_t, StatRecord> stats;  // by version
  std::map<int32_t, Blob> blobs;        // by version
  int64_t last_blob_handle = 0;
  Directory dir;
  Attributes eatrs;
  MessageMap msgmap;
};

}  // namespace vorx64
