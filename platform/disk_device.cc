#include "platform/disk_device.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/decimal.h"
#include "platform/last_error.h"
#include "platform/partition_table.h"

namespace platform {

namespace {

constexpr uint32_t kDefaultSectorSize = 512;
constexpr uint8_t kMbrBootFlag = 0x80;

// A libblkid probe over a caller's descriptor that looks for an MBR alone, by type only:
// it tells a real one from boot sectors and file systems that look like one, and never
// walks the table's entries.
class MbrProbe {
 public:
  explicit MbrProbe(int fd) : probe_(blkid_new_probe()) {
    if (probe_ && blkid_probe_set_device(probe_, fd, 0, 0) != 0) {
      blkid_free_probe(probe_);
      probe_ = nullptr;
    }
    if (!probe_) return;
    blkid_probe_enable_superblocks(probe_, 0);
    blkid_probe_enable_partitions(probe_, 1);
    static const char* kTableTypes[] = {"dos", nullptr};
    blkid_probe_filter_partitions_type(probe_, BLKID_FLTR_ONLYIN, const_cast<char**>(kTableTypes));
  }
  ~MbrProbe() {
    if (probe_) blkid_free_probe(probe_);
  }
  MbrProbe(const MbrProbe&) = delete;
  MbrProbe& operator=(const MbrProbe&) = delete;

  // The disk as the table reader sees it: its size and logical sector size (BLKSSZGET for
  // a block device, 512 for an image). False when the probe could not be set up.
  bool describe(int fd, DiskBytes* disk) const {
    if (!probe_) return false;
    disk->fd = fd;
    disk->size = static_cast<uint64_t>(blkid_probe_get_size(probe_));
    disk->sectorSize = blkid_probe_get_sectorsize(probe_);
    if (disk->sectorSize == 0) disk->sectorSize = kDefaultSectorSize;
    return true;
  }

  // 1 for an MBR, 0 for none, -1 when the disk can't be read.
  int findMbr() const {
    int found = blkid_do_safeprobe(probe_);
    if (found < 0) return -1;
    const char* type = nullptr;
    return found == 0 && blkid_probe_lookup_value(probe_, "PTTYPE", &type, nullptr) == 0 && type &&
           strcmp(type, "dos") == 0;
  }

 private:
  blkid_probe probe_;
};

// Reads the partition table of the whole disk or image behind fd, RAW when it holds none:
// its style alone, or with listEntries its entries too, up to the cap.
bool probeTable(int fd, bool listEntries, size_t maxLayoutEntries, TableContents* table) {
  *table = TableContents{};
  MbrProbe probe(fd);
  DiskBytes disk;
  if (!probe.describe(fd, &disk)) {
    setLastError(kErrorIoDevice);
    return false;
  }
  int mbr = probe.findMbr();
  if (mbr < 0) {
    setLastError(kErrorIoDevice);
    return false;
  }
  if (mbr) {
    if (!listEntries) {
      table->style = kPartitionStyleMbr;
      return true;
    }
    return readMbrTable(disk, maxLayoutEntries, table);
  }
  bool found = false;
  if (!readGptTable(disk, maxLayoutEntries, table, &found)) return false;
  if (!found) *table = TableContents{};
  return true;
}

// Fills an entry of the table's style; false with kErrorArithmeticOverflow when the
// partition's start in sectors doesn't fit the MBR entry's 32 bits.
bool fillEntry(uint32_t style, const TableEntry& partition, uint32_t sectorSize, PartitionInformationEx* entry) {
  *entry = PartitionInformationEx{};
  entry->PartitionStyle = style;
  entry->StartingOffset = static_cast<int64_t>(partition.startSector * sectorSize);
  entry->PartitionLength = static_cast<int64_t>(partition.sectors * sectorSize);
  entry->PartitionNumber = partition.number;
  if (style == kPartitionStyleMbr) {
    if (partition.startSector > UINT32_MAX) {
      setLastError(kErrorArithmeticOverflow);
      return false;
    }
    entry->Mbr.PartitionType = partition.mbrType;
    entry->Mbr.BootIndicator = (partition.mbrFlags & kMbrBootFlag) != 0 ? 1 : 0;
    entry->Mbr.RecognizedPartition = partition.mbrType != 0 && !isExtendedMbrType(partition.mbrType) ? 1 : 0;
    entry->Mbr.HiddenSectors = static_cast<uint32_t>(partition.startSector);
  } else {
    entry->Gpt.PartitionType = partition.gptType;
    entry->Gpt.PartitionId = partition.gptId;
    entry->Gpt.Attributes = partition.gptAttributes;
    std::copy(std::begin(partition.gptName), std::end(partition.gptName), entry->Gpt.Name);
  }
  return true;
}

// The entries of a drive layout in the order the layout lists them: for MBR the four
// primary slots (null for an empty one), then the logical partitions.
std::vector<const TableEntry*> layoutOrder(const TableContents& table) {
  std::vector<const TableEntry*> order;
  if (table.style == kPartitionStyleMbr) {
    order.assign(4, nullptr);
    for (const TableEntry& partition : table.entries) {
      if (partition.isLogical) {
        order.push_back(&partition);
      } else {
        order[partition.number - 1] = &partition;
      }
    }
  } else if (table.style == kPartitionStyleGpt) {
    for (const TableEntry& partition : table.entries) order.push_back(&partition);
  }
  return order;
}

// Whether the folder that would hold path's last name exists ("a/b/" names b in a).
bool folderOfExists(const std::string& path) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return true;  // the working folder
  folder.resize(slash == 0 ? 1 : slash);
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The code of a failed open: a missing file is "file not found", a missing or non-folder
// step on the way is "path not found", as callers of the system's own open tell them apart.
uint32_t openFailure(const char* path, int err) {
  if (err == ENOTDIR || (err == ENOENT && !folderOfExists(path))) return kErrorPathNotFound;
  return errorFromErrno(err);
}

}  // namespace

std::unique_ptr<DiskDevice> DiskDevice::open(const char* path) {
  if (!path) {
    setLastError(kErrorFileNotFound);
    return nullptr;
  }
  // Non-blocking, so that opening a FIFO or a terminal by mistake never hangs.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    setLastError(openFailure(path, errno));
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    setLastError(kErrorAccessDenied);
    return nullptr;
  }
  // Anything but a disk or an image opens, but answers no disk control.
  Kind kind = S_ISBLK(st.st_mode) ? Kind::kBlockDevice : S_ISREG(st.st_mode) ? Kind::kImage : Kind::kOther;
  return std::unique_ptr<DiskDevice>(new DiskDevice(fd, kind, kind == Kind::kBlockDevice ? st.st_rdev : 0));
}

DiskDevice::DiskDevice(int fd, Kind kind, uint64_t rdev) : fd_(fd), kind_(kind), rdev_(rdev) {}

DiskDevice::~DiskDevice() { ::close(fd_); }

bool DiskDevice::getDriveLayout(void* out, uint32_t size) {
  if (kind_ == Kind::kOther) {
    setLastError(kErrorInvalidFunction);
    return false;
  }
  size_t capacity = size < kDriveLayoutHeadSize ? 0 : (size - kDriveLayoutHeadSize) / sizeof(PartitionInformationEx);
  TableContents table;
  if (!probeTable(fd_, true, capacity, &table)) return false;
  if (!out || table.layoutCount > capacity) {
    setLastError(kErrorInsufficientBuffer);
    return false;
  }
  std::vector<const TableEntry*> order = layoutOrder(table);
  size_t needed = kDriveLayoutHeadSize + order.size() * sizeof(PartitionInformationEx);
  memset(out, 0, needed);
  auto* layout = static_cast<DriveLayoutInformationEx*>(out);
  layout->PartitionStyle = table.style;
  layout->PartitionCount = static_cast<uint32_t>(order.size());
  if (table.style == kPartitionStyleMbr) {
    layout->Mbr.Signature = table.mbrSignature;
  } else if (table.style == kPartitionStyleGpt) {
    layout->Gpt.DiskId = table.gptDiskId;
  }
  for (size_t i = 0; i < order.size(); ++i) {
    PartitionInformationEx* entry = &layout->PartitionEntry[i];
    if (!order[i]) {
      *entry = PartitionInformationEx{};
      entry->PartitionStyle = table.style;
    } else if (!fillEntry(table.style, *order[i], table.sectorSize, entry)) {
      return false;
    }
  }
  return true;
}

bool DiskDevice::getPartitionInfo(PartitionInformationEx* out) {
  if (kind_ == Kind::kOther) {
    setLastError(kErrorInvalidFunction);
    return false;
  }
  BlockNode node;
  BlockSysfs sysfs("/");
  bool isPartition = kind_ == Kind::kBlockDevice && sysfs.findByNumber(major(rdev_), minor(rdev_), &node) && node.isPartition;
  if (!isPartition) {
    // A whole disk or an image: one entry over all of it, of its table's style.
    TableContents table;
    if (!probeTable(fd_, false, 0, &table)) return false;
    off_t length = lseek(fd_, 0, SEEK_END);
    if (length < 0) {
      setLastError(kErrorIoDevice);
      return false;
    }
    *out = PartitionInformationEx{};
    out->PartitionStyle = table.style;
    out->PartitionLength = length;
    return true;
  }
  // A partition: its entry in its disk's table, read up to its own number (the kernel's
  // view in sysfs differs for an extended container).
  std::string diskPath = "/dev/" + node.diskName;
  std::replace(diskPath.begin(), diskPath.end(), '!', '/');
  int diskFd = ::open(diskPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (diskFd < 0) {
    setLastError(kErrorIoDevice);
    return false;
  }
  TableContents table;
  bool read = probeTable(diskFd, true, std::max<uint32_t>(node.partitionNumber, 4), &table);
  ::close(diskFd);
  if (!read) return false;
  for (const TableEntry& partition : table.entries) {
    if (partition.number == node.partitionNumber) return fillEntry(table.style, partition, table.sectorSize, out);
  }
  // One no MBR or GPT entry names (a nested BSD label, a Sun disk, ...): the kernel's own
  // view, in its 512-byte units.
  *out = PartitionInformationEx{};
  out->PartitionStyle = kPartitionStyleRaw;
  out->StartingOffset = static_cast<int64_t>(sysfs.numberAttribute(node.dir, "start", 0) * 512);
  out->PartitionLength = static_cast<int64_t>(sysfs.numberAttribute(node.dir, "size", 0) * 512);
  out->PartitionNumber = node.partitionNumber;
  return true;
}

bool DiskDevice::getDeviceNumber(StorageDeviceNumber* out) {
  if (kind_ != Kind::kBlockDevice) {
    setLastError(kErrorInvalidFunction);
    return false;
  }
  return deviceNumberFromSysfs(BlockSysfs("/"), major(rdev_), minor(rdev_), out);
}

bool deviceNumberFromSysfs(const BlockSysfs& sysfs, uint32_t majorNumber, uint32_t minorNumber,
                           StorageDeviceNumber* out) {
  BlockNode node;
  if (!sysfs.findByNumber(majorNumber, minorNumber, &node)) {
    setLastError(kErrorInvalidFunction);
    return false;
  }
  uint32_t diskMajor = majorNumber;
  uint32_t diskMinor = minorNumber;
  parseDeviceNumber(sysfs.attribute(node.diskDir, "dev"), &diskMajor, &diskMinor);
  bool isCdRom = node.diskName.compare(0, 2, "sr") == 0 || sysfs.attribute(node.diskDir, "device/type") == "5";
  out->DeviceType = isCdRom ? kFileDeviceCdRom : kFileDeviceDisk;
  out->DeviceNumber = (diskMinor & 0xFF) | (diskMajor << 8) | ((diskMinor & ~0xFFu) << 12);
  if (node.isPartition) {
    out->PartitionNumber = node.partitionNumber;
  } else {
    out->PartitionNumber = sysfs.isPartitionable(node) ? 0 : 0xFFFFFFFFu;
  }
  return true;
}

}  // namespace platform
