/*
 * Lists block volumes and answers drive-type and mount-path queries by reading /proc/partitions,
 * sysfs and /proc/self/mountinfo under root_ on every call, keeping no other state. volumeNames
 * filters the partition lines; findFirstVolume converts those names to UTF-16 and hands them to a
 * VolumeSearch, which findNextVolume steps through. A volume name is "/dev/" plus the kernel name
 * with '!' turned into '/', and kernelNameOf reverses this before any lookup. Failures are
 * reported through setLastError.
 */
#include "platform/volumes.h"

#include <algorithm>
#include <cstring>

#include "platform/block_sysfs.h"
#include "platform/disk_layout.h"
#include "platform/last_error.h"
#include "platform/mountinfo.h"
#include "platform/utf16.h"

namespace platform {

namespace {

const char kDevicePrefix[] = "/dev/";
constexpr uint64_t kExtendedContainerSectors = 2;  // the kernel's size for an extended partition

bool startsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

// Kernel names write '!' where the device path has '/'; for example, "cciss!c0d0" becomes
// "/dev/cciss/c0d0".
std::string volumeNameOf(const std::string& kernelName) {
  std::string name = kernelName;
  std::replace(name.begin(), name.end(), '!', '/');
  return kDevicePrefix + name;
}

// The kernel name of a volume name, or "" when it is none.
std::string kernelNameOf(const std::string& volumeName) {
  // A name outside /dev/, or "/dev/" alone, gives "", which every caller treats as no volume.
  if (!startsWith(volumeName, kDevicePrefix) || volumeName.size() == strlen(kDevicePrefix)) return "";
  std::string name = volumeName.substr(strlen(kDevicePrefix));
  std::replace(name.begin(), name.end(), '/', '!');
  return name;
}

// A null name is read as empty, so it resolves to no volume instead of being dereferenced.
std::u16string textOf(const char16_t* units) {
  return units ? std::u16string(units) : std::u16string();
}

bool copyName(const std::u16string& name, char16_t* out, uint32_t capacity) {
  // The capacity must also hold the terminating NUL, so "/dev/sda1" (9 units) needs 10. A null
  // buffer reports the same range error.
  if (!out || name.size() + 1 > capacity) {
    setLastError(kErrorFilenameExcedRange);
    return false;
  }
  std::copy(name.begin(), name.end(), out);
  out[name.size()] = u'\0';
  return true;
}

// The first test that matches wins. For example, a removable "sr0" is reported as CD-ROM, and a
// read-only loop device that sysfs marks removable is reported as removable.
uint32_t driveTypeOfDisk(const BlockSysfs& sysfs, const BlockNode& node) {
  const std::string& disk = node.diskName;
  if (startsWith(disk, "sr") || sysfs.attribute(node.diskDir, "device/type") == "5") return kDriveCdRom;
  if (startsWith(disk, "ram") || startsWith(disk, "zram")) return kDriveRamDisk;
  if (startsWith(disk, "nbd") || startsWith(disk, "rbd")) return kDriveRemote;
  if (sysfs.attribute(node.diskDir, "removable") == "1") return kDriveRemovable;
  if (startsWith(disk, "loop") && sysfs.attribute(node.diskDir, "ro") == "1") return kDriveCdRom;
  return kDriveFixed;
}

std::vector<PartitionLine> readPartitions(const std::string& root) {
  std::string text;
  // An unreadable file yields no volumes instead of an error.
  if (!readTextFile(root + "/proc/partitions", &text)) return {};
  return parsePartitions(text);
}

}  // namespace

// Trailing slashes are stripped so that root_ + "/proc/..." has a single slash; the root "/"
// becomes "", which leaves the absolute paths.
Volumes::Volumes(std::string root) : root_(std::move(root)) {
  while (!root_.empty() && root_.back() == '/') root_.pop_back();
}

const Volumes& Volumes::machine() {
  // Never deleted, so the returned reference stays valid until exit, static destruction included.
  static const Volumes* volumes = new Volumes("/");
  return *volumes;
}

std::vector<std::string> Volumes::volumeNames() const {
  BlockSysfs sysfs(root_);
  std::vector<std::string> names;
  for (const PartitionLine& line : readPartitions(root_)) {
    if (line.blocks == 0) continue;
    BlockNode node;
    // A line that sysfs does not know is still listed, with no filtering.
    if (sysfs.findByName(line.name, &node)) {
      if (!node.isPartition && sysfs.hasPartitions(node)) continue;
      // Only partitions numbered 1..4 with at most 2 sectors are skipped. The default of 3 means a
      // missing size attribute keeps the partition.
      if (node.isPartition && node.partitionNumber <= 4 &&
          sysfs.numberAttribute(node.dir, "size", kExtendedContainerSectors + 1) <= kExtendedContainerSectors) {
        continue;
      }
    }
    names.push_back(volumeNameOf(line.name));
  }
  return names;
}

std::unique_ptr<VolumeSearch> Volumes::findFirstVolume(char16_t* name, uint32_t capacity) const {
  std::vector<std::u16string> names;
  for (const std::string& volume : volumeNames()) names.push_back(utf16FromUtf8(volume));
  // The names are fixed at this point, so volumes that appear or vanish later do not change the
  // search.
  std::unique_ptr<VolumeSearch> search(new VolumeSearch(std::move(names)));
  // On failure the search is destroyed, and findNextVolume has already set kErrorNoMoreFiles or
  // kErrorFilenameExcedRange.
  if (!search->findNextVolume(name, capacity)) return nullptr;
  return search;
}

bool VolumeSearch::findNextVolume(char16_t* name, uint32_t capacity) {
  if (next_ >= names_.size()) {
    setLastError(kErrorNoMoreFiles);
    return false;
  }
  // next_ advances even when the copy fails, so a name that does not fit is skipped by the next
  // call.
  return copyName(names_[next_++], name, capacity);
}

uint32_t Volumes::getDriveType(const char16_t* volumeName) const {
  std::string kernelName = kernelNameOf(utf8FromUtf16(textOf(volumeName)));
  BlockSysfs sysfs(root_);
  BlockNode node;
  // The type comes from the node's whole disk, so each partition reports its disk's type.
  if (kernelName.empty() || !sysfs.findByName(kernelName, &node)) return kDriveNoRootDir;
  return driveTypeOfDisk(sysfs, node);
}

bool Volumes::mountPaths(const std::string& volumeName, std::vector<std::string>* paths) const {
  std::string kernelName = kernelNameOf(volumeName);
  std::vector<PartitionLine> partitions = readPartitions(root_);
  // The name must appear in /proc/partitions, because mountinfo entries are matched by that
  // device's major and minor numbers.
  auto device = std::find_if(partitions.begin(), partitions.end(),
                             [&](const PartitionLine& line) { return line.name == kernelName; });
  if (kernelName.empty() || device == partitions.end()) {
    setLastError(kErrorFileNotFound);
    return false;
  }
  std::string text;
  if (!readTextFile(root_ + "/proc/self/mountinfo", &text)) {
    setLastError(kErrorFileNotFound);
    return false;
  }
  paths->clear();
  for (const MountEntry& entry : parseMountInfo(text)) {
    // Requiring root "/" leaves out bind mounts of folders inside the volume.
    if (entry.major == device->major && entry.minor == device->minor && entry.root == "/") {
      paths->push_back(entry.mountPoint);
    }
  }
  return true;
}

bool Volumes::getVolumePathNames(const char16_t* volumeName, char16_t* list, uint32_t capacity,
                                 uint32_t* returnLength) const {
  std::vector<std::string> paths;
  if (!mountPaths(utf8FromUtf16(textOf(volumeName)), &paths)) return false;
  std::u16string joined;
  for (const std::string& path : paths) {
    joined += utf16FromUtf8(path);
    joined += u'\0';
  }
  // The extra NUL ends the list. No mount paths gives one NUL, and "/" plus "/mnt/a" gives 2 + 7 +
  // 1 = 10 units.
  joined += u'\0';
  // Set before the capacity check, so a caller that gets kErrorMoreData knows what size to retry
  // with.
  if (returnLength) *returnLength = static_cast<uint32_t>(joined.size());
  if (!list || joined.size() > capacity) {
    setLastError(kErrorMoreData);
    return false;
  }
  std::copy(joined.begin(), joined.end(), list);
  return true;
}

}  // namespace platform
