/*
 * Turns a kit path into one absolute, normal path and asks the secure store whether it claims it;
 * maps kit open-mode bits to open(2) flags and store modes; and fills KitFileInfo either from a
 * statx record or from the store's properties, with info zeroed on failure.
 */
#include "thumbnailer/windows-alien/alien-file-route.h"

#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "securefs.h"

namespace fs = std::filesystem;

std::optional<AlienPath> routeAlienPath(const char* path) {
  // A null or empty path routes nowhere, so every callback refuses it.
  if (!path || !*path) return std::nullopt;
  std::error_code error;
  // A relative path is joined to the working folder here; failing to read that folder routes
  // nothing.
  fs::path absolute = fs::absolute(fs::path(path), error);
  if (error) return std::nullopt;
  std::string normal = absolute.lexically_normal().string();
  // Strips a trailing slash but keeps the root: "/a/b/" becomes "/a/b", while "/" stays "/".
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  bool secure = SecureFs_isSecurePath(normal.c_str()) != 0;
  return AlienPath{std::move(normal), secure};
}

std::optional<AlienOpenMode> alienOpenMode(uint32_t kitMode) {
  AlienOpenMode mode;
  // ReadOnly is tested before WriteOnly, so a mode with both bits opens read-only.
  if (kitMode & KitOpen_ReadOnly) {
    if (kitMode & KitOpen_Truncate) return std::nullopt;  // Linux would empty it anyway
    mode = {O_RDONLY, SecureFs_Read};
  } else if (kitMode & KitOpen_WriteOnly) {
    mode = {O_WRONLY, SecureFs_Write};
  } else {
    mode = {O_RDWR, SecureFs_ReadWrite};
  }
  if (kitMode & KitOpen_Create) {
    mode.flags |= O_CREAT;
    mode.storeMode |= SecureFs_Create;
  }
  if (kitMode & KitOpen_Truncate) {
    mode.flags |= O_TRUNC;
    mode.storeMode |= SecureFs_Truncate;
  }
  return mode;
}

void fillRuntimeInfo(const struct statx& entry, uint32_t fields, const char* name, KitFileInfo* info) {
  if (fields & KitFileField_Size) {
    // The 64-bit size is split into halves: 5 GiB (0x140000000) gives sizeLow 0x40000000 and
    // sizeHigh 1.
    info->sizeLow = static_cast<uint32_t>(entry.stx_size);
    info->sizeHigh = static_cast<uint32_t>(entry.stx_size >> 32);
  }
  if (fields & KitFileField_Modified) info->modified = static_cast<uint32_t>(entry.stx_mtime.tv_sec);
  if (fields & KitFileField_Accessed) info->accessed = static_cast<uint32_t>(entry.stx_atime.tv_sec);
  if (fields & KitFileField_Created) {
    // Not every file system keeps a birth time; the last status change stands in for it.
    const struct statx_timestamp& created = (entry.stx_mask & STATX_BTIME) ? entry.stx_btime : entry.stx_ctime;
    info->created = static_cast<uint32_t>(created.tv_sec);
  }
  if (fields & KitFileField_Flags) {
    uint32_t flags = 0;
    if (name && name[0] == '.') flags |= KitFileFlag_Hidden;
    if (S_ISDIR(entry.stx_mode)) flags |= KitFileFlag_Directory;
    // Only the owner's write bit decides ReadOnly.
    if (!(entry.stx_mode & S_IWUSR)) flags |= KitFileFlag_ReadOnly;
    info->flags = flags;
  }
}

int runtimeFileInfo(int dirfd, const char* path, int statxFlags, KitFileInfo* info) {
  memset(info, 0, sizeof *info);
  struct statx entry;
  if (statx(dirfd, path, statxFlags, STATX_BASIC_STATS | STATX_BTIME, &entry) != 0) return -1;
  // Every field is filled, and with no name the Hidden flag is never set.
  fillRuntimeInfo(entry, ~0u, nullptr, info);
  return 0;
}

int secureFileInfo(const std::string& path, KitFileInfo* info) {
  memset(info, 0, sizeof *info);
  // Filling a local copy first keeps info all zeroes when the store fails; the store only fills
  // the size's low half.
  KitFileInfo found = {};
  if (SecureFs_getFileProperties(path.c_str(), &found.sizeLow, &found.modified, &found.accessed,
                                 &found.created, &found.flags) != 0) {
    return -1;
  }
  *info = found;
  return 0;
}
