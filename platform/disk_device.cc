#include "platform/disk_device.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/decimal.h"
#include "platform/last_error.h"
#include "platform/utf16.h"

namespace platform {

namespace {

constexpr uint32_t kBlkidSectorSize = 512;  // libblkid counts partitions in 512-byte sectors
constexpr uint8_t kMbrBootFlag = 0x80;

// One partition as libblkid reads it from the table of a whole disk or image.
struct ProbedPartition {
  uint32_t number = 0;
  uint64_t start = 0;  // 512-byte sectors
  uint64_t size = 0;
  uint32_t mbrType = 0;
  uint64_t flags = 0;  // MBR boot flag byte or GPT attributes
  bool isLogical = false;
  bool isExtended = false;
  std::string typeGuid;
  std::string uuid;
  std::string name;
};

struct ProbedTable {
  uint32_t style = kPartitionStyleRaw;
  std::string id;
  uint32_t sectorSize = kBlkidSectorSize;
  std::vector<ProbedPartition> partitions;
};

// Owns one libblkid probe over a caller's descriptor. With entryDetails, probing a
// partition also reads its entry from its disk's table.
class Probe {
 public:
  Probe(int fd, bool entryDetails) : probe_(blkid_new_probe()) {
    if (probe_ && blkid_probe_set_device(probe_, fd, 0, 0) != 0) {
      blkid_free_probe(probe_);
      probe_ = nullptr;
    }
    if (!probe_) return;
    blkid_probe_enable_superblocks(probe_, 0);
    blkid_probe_enable_partitions(probe_, 1);
    if (entryDetails) blkid_probe_set_partitions_flags(probe_, BLKID_PARTS_ENTRY_DETAILS);
    static const char* kTableTypes[] = {"dos", "gpt", nullptr};
    blkid_probe_filter_partitions_type(probe_, BLKID_FLTR_ONLYIN, const_cast<char**>(kTableTypes));
  }
  ~Probe() {
    if (probe_) blkid_free_probe(probe_);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  blkid_probe get() const { return probe_; }

  std::string value(const char* name) const {
    const char* data = nullptr;
    size_t length = 0;
    if (blkid_probe_lookup_value(probe_, name, &data, &length) != 0 || !data) return "";
    return std::string(data, strnlen(data, length));
  }

 private:
  blkid_probe probe_;
};

std::string text(const char* value) { return value ? value : ""; }

uint32_t styleOfScheme(const std::string& scheme) {
  if (scheme == "dos") return kPartitionStyleMbr;
  if (scheme == "gpt") return kPartitionStyleGpt;
  return kPartitionStyleRaw;
}

// Reads the partition table of the whole disk or image behind fd.
bool probeTable(int fd, ProbedTable* table) {
  Probe probe(fd, false);
  if (!probe.get()) {
    setLastError(kErrorIoDevice);
    return false;
  }
  table->sectorSize = blkid_probe_get_sectorsize(probe.get());
  if (table->sectorSize == 0) table->sectorSize = kBlkidSectorSize;
  blkid_partlist list = blkid_probe_get_partitions(probe.get());
  if (!list) {
    // No list means either no table or a failed read; a plain probe tells them apart.
    if (blkid_do_safeprobe(probe.get()) == 1) return true;
    setLastError(kErrorIoDevice);
    return false;
  }
  blkid_parttable root = blkid_partlist_get_table(list);
  if (!root) return true;
  table->style = styleOfScheme(text(blkid_parttable_get_type(root)));
  if (table->style == kPartitionStyleRaw) return true;
  table->id = text(blkid_parttable_get_id(root));
  int count = blkid_partlist_numof_partitions(list);
  for (int i = 0; i < count; ++i) {
    blkid_partition entry = blkid_partlist_get_partition(list, i);
    if (!entry || blkid_partition_get_table(entry) != root) continue;  // nested tables are no entries
    ProbedPartition partition;
    int number = blkid_partition_get_partno(entry);
    partition.number = number > 0 ? static_cast<uint32_t>(number) : 0;
    partition.start = static_cast<uint64_t>(blkid_partition_get_start(entry));
    partition.size = static_cast<uint64_t>(blkid_partition_get_size(entry));
    partition.mbrType = static_cast<uint32_t>(blkid_partition_get_type(entry)) & 0xFF;
    partition.flags = blkid_partition_get_flags(entry);
    partition.isLogical = blkid_partition_is_logical(entry);
    partition.isExtended = blkid_partition_is_extended(entry);
    partition.typeGuid = text(blkid_partition_get_type_string(entry));
    partition.uuid = text(blkid_partition_get_uuid(entry));
    partition.name = text(blkid_partition_get_name(entry));
    table->partitions.push_back(std::move(partition));
  }
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads hex digits (an optional "0x" first); false for anything else.
bool parseHex(const std::string& textValue, uint64_t* value) {
  size_t i = textValue.compare(0, 2, "0x") == 0 ? 2 : 0;
  if (i == textValue.size() || textValue.size() - i > 16) return false;
  uint64_t result = 0;
  for (; i < textValue.size(); ++i) {
    int digit = hexDigit(textValue[i]);
    if (digit < 0) return false;
    result = (result << 4) | static_cast<uint64_t>(digit);
  }
  *value = result;
  return true;
}

// "0fc63daf-8483-4772-8e79-3d69d8477de4" into its fields; zero when malformed.
Guid parseGuid(const std::string& textValue) {
  Guid guid{};
  std::string digits;
  for (char c : textValue) {
    if (c != '-') digits += c;
  }
  uint64_t d1 = 0, d2 = 0, d3 = 0, byte = 0;
  if (digits.size() != 32 || !parseHex(digits.substr(0, 8), &d1) || !parseHex(digits.substr(8, 4), &d2) ||
      !parseHex(digits.substr(12, 4), &d3)) {
    return Guid{};
  }
  guid.Data1 = static_cast<uint32_t>(d1);
  guid.Data2 = static_cast<uint16_t>(d2);
  guid.Data3 = static_cast<uint16_t>(d3);
  for (int k = 0; k < 8; ++k) {
    if (!parseHex(digits.substr(16 + 2 * k, 2), &byte)) return Guid{};
    guid.Data4[k] = static_cast<uint8_t>(byte);
  }
  return guid;
}

void fillGpt(const std::string& typeGuid, const std::string& uuid, uint64_t attributes, const std::string& name,
             PartitionInformationEx* entry) {
  entry->Gpt.PartitionType = parseGuid(typeGuid);
  entry->Gpt.PartitionId = parseGuid(uuid);
  entry->Gpt.Attributes = attributes;
  std::u16string wide = utf16FromUtf8(name);
  size_t units = std::min(wide.size(), sizeof(entry->Gpt.Name) / sizeof(char16_t));
  std::copy(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(units), entry->Gpt.Name);
}

void fillMbr(uint32_t type, bool boot, bool isExtended, uint64_t start, uint32_t sectorSize,
             PartitionInformationEx* entry) {
  entry->Mbr.PartitionType = static_cast<uint8_t>(type);
  entry->Mbr.BootIndicator = boot ? 1 : 0;
  entry->Mbr.RecognizedPartition = type != 0 && !isExtended ? 1 : 0;
  entry->Mbr.HiddenSectors = static_cast<uint32_t>(start * kBlkidSectorSize / sectorSize);
}

void fillEntry(uint32_t style, const ProbedPartition& partition, uint32_t sectorSize, PartitionInformationEx* entry) {
  *entry = PartitionInformationEx{};
  entry->PartitionStyle = style;
  entry->StartingOffset = static_cast<int64_t>(partition.start * kBlkidSectorSize);
  entry->PartitionLength = static_cast<int64_t>(partition.size * kBlkidSectorSize);
  entry->PartitionNumber = partition.number;
  if (style == kPartitionStyleMbr) {
    fillMbr(partition.mbrType, (partition.flags & kMbrBootFlag) != 0, partition.isExtended, partition.start,
            sectorSize, entry);
  } else {
    fillGpt(partition.typeGuid, partition.uuid, partition.flags, partition.name, entry);
  }
}

// The entries of a drive layout in the order the layout lists them.
std::vector<const ProbedPartition*> layoutOrder(const ProbedTable& table, std::vector<bool>* isEmptySlot) {
  std::vector<const ProbedPartition*> order;
  if (table.style == kPartitionStyleMbr) {
    order.assign(4, nullptr);
    for (const ProbedPartition& partition : table.partitions) {
      if (partition.number >= 1 && partition.number <= 4 && !partition.isLogical) order[partition.number - 1] = &partition;
    }
    for (const ProbedPartition& partition : table.partitions) {
      if (partition.isLogical || partition.number > 4) order.push_back(&partition);
    }
  } else if (table.style == kPartitionStyleGpt) {
    for (const ProbedPartition& partition : table.partitions) order.push_back(&partition);
  }
  isEmptySlot->clear();
  for (const ProbedPartition* partition : order) isEmptySlot->push_back(partition == nullptr);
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
  ProbedTable table;
  if (!probeTable(fd_, &table)) return false;
  std::vector<bool> isEmptySlot;
  std::vector<const ProbedPartition*> order = layoutOrder(table, &isEmptySlot);
  uint64_t needed = kDriveLayoutHeadSize + order.size() * sizeof(PartitionInformationEx);
  if (!out || size < needed) {
    setLastError(kErrorInsufficientBuffer);
    return false;
  }
  auto* layout = static_cast<DriveLayoutInformationEx*>(out);
  memset(out, 0, static_cast<size_t>(needed));
  layout->PartitionStyle = table.style;
  layout->PartitionCount = static_cast<uint32_t>(order.size());
  if (table.style == kPartitionStyleMbr) {
    uint64_t signature = 0;
    layout->Mbr.Signature = parseHex(table.id, &signature) ? static_cast<uint32_t>(signature) : 0;
  } else if (table.style == kPartitionStyleGpt) {
    layout->Gpt.DiskId = parseGuid(table.id);
  }
  for (size_t i = 0; i < order.size(); ++i) {
    PartitionInformationEx* entry = &layout->PartitionEntry[i];
    if (isEmptySlot[i]) {
      *entry = PartitionInformationEx{};
      entry->PartitionStyle = table.style;
    } else {
      fillEntry(table.style, *order[i], table.sectorSize, entry);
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
    // A whole disk or an image: one entry over all of it.
    ProbedTable table;
    if (!probeTable(fd_, &table)) return false;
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
  // A partition: its entry from its disk's table, where the kernel's own view (sysfs)
  // differs for an extended container.
  Probe probe(fd_, true);
  if (!probe.get() || blkid_do_safeprobe(probe.get()) < 0) {
    setLastError(kErrorIoDevice);
    return false;
  }
  std::string scheme = probe.value("PART_ENTRY_SCHEME");
  if (scheme.empty()) {
    setLastError(kErrorIoDevice);
    return false;
  }
  ProbedPartition partition;
  partition.number = node.partitionNumber;
  uint64_t number = 0;
  partition.start = parseDecimal(probe.value("PART_ENTRY_OFFSET"), &number) ? number
                                                                            : sysfs.numberAttribute(node.dir, "start", 0);
  partition.size = parseDecimal(probe.value("PART_ENTRY_SIZE"), &number) ? number
                                                                          : sysfs.numberAttribute(node.dir, "size", 0);
  if (parseHex(probe.value("PART_ENTRY_TYPE"), &number)) partition.mbrType = static_cast<uint32_t>(number & 0xFF);
  if (parseHex(probe.value("PART_ENTRY_FLAGS"), &number)) partition.flags = number;
  partition.isExtended = partition.mbrType == 0x05 || partition.mbrType == 0x0F || partition.mbrType == 0x85;
  partition.typeGuid = probe.value("PART_ENTRY_TYPE");
  partition.uuid = probe.value("PART_ENTRY_UUID");
  partition.name = probe.value("PART_ENTRY_NAME");
  uint32_t sectorSize = blkid_probe_get_sectorsize(probe.get());
  fillEntry(styleOfScheme(scheme), partition, sectorSize ? sectorSize : kBlkidSectorSize, out);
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
