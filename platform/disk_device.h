// DiskDevice: a disk, a partition or a disk image file opened for reading, and the three
// disk controls the disk metadata module sends it. Each control fills its answer record
// (platform/disk_layout.h) from the disk's table (platform/partition_table.h, with
// libblkid telling an MBR apart) and sysfs.
//
// - A whole disk or an image file answers its drive layout: MBR (the four primary slots in
//   table order, empty ones as zero entries, then the logical partitions), GPT (the used
//   entries in table order) or RAW (neither: count 0). Partition numbers are the kernel's
//   (slot 1-4, logical 5 on); an empty slot has number 0. Offsets and lengths are logical
//   sectors (the device's size, 512 bytes for an image) in 64 bits; HiddenSectors is the
//   start in logical sectors, and a start past 32 bits fails with kErrorArithmeticOverflow.
//   The table is read only until it holds more entries than the caller's buffer.
//   GPT usable range and entry count are not reported (zero).
//   A partition device answers the layout of its own content (RAW when it holds none).
// - The partition entry of a whole disk or image covers all of it with number 0 and the
//   disk's style; a partition answers its own entry from its disk's table (RAW with the
//   kernel's start and size when no MBR or GPT entry names it).
// - The device number: the whole disk's 32-bit device id (major << 8 | minor, the kernel's
//   encoding) and the partition number (0 for a whole disk, 0xFFFFFFFF for a device that
//   holds no partitions). Only block devices answer it.
// Failures return false with a code in platform::lastError().
//
// One thread at a time per object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/block_sysfs.h"
#include "platform/disk_layout.h"

namespace platform {

class DiskDevice {
 public:
  // Opens path for reading. Null on failure, with kErrorFileNotFound for a null path or a
  // missing file, kErrorPathNotFound for a missing folder on the way, kErrorAccessDenied
  // for a folder or a refused open.
  static std::unique_ptr<DiskDevice> open(const char* path);

  ~DiskDevice();
  DiskDevice(const DiskDevice&) = delete;
  DiskDevice& operator=(const DiskDevice&) = delete;

  // Fills a DriveLayoutInformationEx of at most size bytes at out; kErrorInsufficientBuffer
  // when the entries don't fit.
  bool getDriveLayout(void* out, uint32_t size);

  bool getPartitionInfo(PartitionInformationEx* out);

  bool getDeviceNumber(StorageDeviceNumber* out);

 private:
  enum class Kind { kBlockDevice, kImage, kOther };
  DiskDevice(int fd, Kind kind, uint64_t rdev);

  int fd_;
  Kind kind_;
  uint64_t rdev_;  // for a block device
};

// The device number of the block device major:minor as sysfs describes it.
bool deviceNumberFromSysfs(const BlockSysfs& sysfs, uint32_t major, uint32_t minor, StorageDeviceNumber* out);

}  // namespace platform
