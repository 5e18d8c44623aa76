// Where the kit's file calls go: the one path normaliser and the one secure-store test
// that every file callback routes its paths through, the open-mode table, and the file
// information of the file-system side. Pure functions but for the store's answer and
// the working folder; any thread may call them.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "thumbnailer/kit/document-kit.h"

struct AlienPath {
  std::string path;  // absolute and lexically normal: no ".", "..", "//" or trailing "/"
  bool secure;       // the secure store claims it
};

// The routed form of a kit's UTF-8 path; nothing for an empty path or when the working
// folder of a relative one is unknown.
std::optional<AlienPath> routeAlienPath(const char* path);

// How one kit open mode (KitOpen_* bits) opens a file on either side. ReadOnly with
// WriteOnly means read-only; read-only with Truncate is refused on both sides.
struct AlienOpenMode {
  int flags;           // open(2) flags of the file-system side
  uint32_t storeMode;  // SecureFs_* mode of the store side
};
std::optional<AlienOpenMode> alienOpenMode(uint32_t kitMode);

// Fills the fields of info that the KitFileField_* mask names from a statx record of a
// file-system entry, leaving the others as they are. name, when given, is the entry's
// own name (a name beginning with "." is hidden).
void fillRuntimeInfo(const struct statx& entry, uint32_t fields, const char* name, KitFileInfo* info);

// The information of a file-system path (at dirfd, or AT_FDCWD) or, with an empty path
// and AT_EMPTY_PATH in statxFlags, of the descriptor dirfd: 0, or -1 with info zeroed.
int runtimeFileInfo(int dirfd, const char* path, int statxFlags, KitFileInfo* info);

// The information the store gives for a path it claims: 0, or -1 with info zeroed.
int secureFileInfo(const std::string& path, KitFileInfo* info);
