/*
 * Resolves a block device's sysfs link, found by kernel name or by major:minor number, to its real
 * folder, then derives the whole disk from that folder. A folder whose "partition" attribute
 * parses as a decimal is a partition, and its parent folder is the disk; any other folder is its
 * own disk. Attributes are read as the first line of a file, and numbers go through parseDecimal
 * with a fallback. Every path is built under root_.
 */
#include "platform/block_sysfs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "platform/decimal.h"

namespace platform {

namespace {

// The text after the last slash; a path with no slash comes back whole.
std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentDir(const std::string& path) {
  size_t slash = path.rfind('/');
  // A path whose only slash leads it, such as "/sda", has "/" as its parent rather than an empty
  // string.
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

bool isFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Trailing slashes are dropped so that "/" becomes "" and "/fixture/" becomes "/fixture", and
// joined paths read "/sys/..." with no doubled slash.
BlockSysfs::BlockSysfs(std::string root) : root_(std::move(root)) {
  while (!root_.empty() && root_.back() == '/') root_.pop_back();
}

bool BlockSysfs::findByName(const std::string& name, BlockNode* node) const {
  // Refuses names that would reach outside /sys/class/block, such as ".." or "sda/x".
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
  return describe(root_ + "/sys/class/block/" + name, node);
}

bool BlockSysfs::findByNumber(uint32_t major, uint32_t minor, BlockNode* node) const {
  return describe(root_ + "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor), node);
}

bool BlockSysfs::describe(const std::string& link, BlockNode* node) const {
  // realpath follows the symlink to the device's real folder; its malloc'd result is freed by the
  // unique_ptr on every return.
  std::unique_ptr<char, decltype(&free)> resolved(realpath(link.c_str(), nullptr), &free);
  if (!resolved) return false;
  BlockNode found;
  found.dir = resolved.get();
  found.name = baseName(found.dir);
  found.isPartition = parseDecimal(attribute(found.dir, "partition"), &found.partitionNumber);
  if (found.isPartition) {
    found.diskDir = parentDir(found.dir);
  } else {
    found.diskDir = found.dir;
  }
  found.diskName = baseName(found.diskDir);
  *node = std::move(found);
  return true;
}

std::string BlockSysfs::attribute(const std::string& dir, const char* name) const {
  std::ifstream in(dir + "/" + name);
  std::string line;
  // A missing or empty attribute file yields "".
  if (!in || !std::getline(in, line)) return "";
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

uint64_t BlockSysfs::numberAttribute(const std::string& dir, const char* name, uint64_t fallback) const {
  uint64_t value = 0;
  return parseDecimal(attribute(dir, name), &value) ? value : fallback;
}

bool BlockSysfs::isPartitionable(const BlockNode& node) const {
  // A disk without a readable ext_range falls back to 1 and so counts as not partitionable; a disk
  // with 16 counts as partitionable.
  return numberAttribute(node.diskDir, "ext_range", 1) > 1;
}

bool BlockSysfs::hasPartitions(const BlockNode& node) const {
  DIR* dir = opendir(node.diskDir.c_str());
  if (!dir) return false;
  bool found = false;
  while (struct dirent* entry = readdir(dir)) {
    std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    // A child folder holding a regular "partition" file is a partition, and finding one is enough.
    if (isFile(node.diskDir + "/" + child + "/partition")) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace platform
