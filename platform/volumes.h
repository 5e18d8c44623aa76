// Volumes: the machine's volumes, their drive types and their mount paths, for the disk
// metadata module's volume enumeration. Read from /proc/partitions, sysfs and
// /proc/self/mountinfo under a root folder ("/" on the machine, a fixture tree in tests).
//
// - A volume is a block device of /proc/partitions with a size, except a disk that has
//   partitions (its partitions are the volumes) and an extended partition's container.
//   Its name is its device path, "/dev/" and the kernel name.
// - Drive types come from the whole disk in sysfs: CD-ROM for "sr" devices and SCSI type 5,
//   RAM disk for "ram" and "zram", remote for "nbd" and "rbd", removable when sysfs says so,
//   CD-ROM for a read-only loop device (a mounted image, like a disc), fixed otherwise.
// - Mount paths are the mount points where the volume's root is mounted (a bind mount of
//   a folder inside it is no mount path of the volume), in mountinfo order.
//
// Stateless apart from the root; any thread may call it. A search belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum DriveType : uint32_t {
  kDriveUnknown = 0,
  kDriveNoRootDir = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCdRom = 5,
  kDriveRamDisk = 6,
};

class VolumeSearch;

class Volumes {
 public:
  explicit Volumes(std::string root);

  // The machine's own volumes (root "/").
  static const Volumes& machine();

  // Starts a search and copies the first volume's name, NUL-terminated, into name
  // (capacity units). Null on failure: kErrorNoMoreFiles when there is no volume,
  // kErrorFilenameExcedRange when the name doesn't fit. Destroying the search closes it.
  std::unique_ptr<VolumeSearch> findFirstVolume(char16_t* name, uint32_t capacity) const;

  // The drive type of a volume name; kDriveNoRootDir for a name that is no volume.
  uint32_t getDriveType(const char16_t* volumeName) const;

  // Copies the volume's mount paths into list (capacity units) as NUL-terminated paths
  // followed by one more NUL, and sets *returnLength to the units that takes. False with
  // kErrorMoreData when they don't fit, kErrorFileNotFound for a name that is no volume.
  bool getVolumePathNames(const char16_t* volumeName, char16_t* list, uint32_t capacity,
                          uint32_t* returnLength) const;

  // The volume names in enumeration order (exposed for tests).
  std::vector<std::string> volumeNames() const;

  // The mount paths of a volume name (exposed for tests).
  bool mountPaths(const std::string& volumeName, std::vector<std::string>* paths) const;

 private:
  std::string root_;
};

// An open volume search; its names are those the volumes had when it started.
class VolumeSearch {
 public:
  // Copies the next volume's name into name. False at the end with kErrorNoMoreFiles,
  // or with kErrorFilenameExcedRange when the name doesn't fit (the search moves on).
  bool findNextVolume(char16_t* name, uint32_t capacity);

 private:
  friend class Volumes;
  explicit VolumeSearch(std::vector<std::u16string> names) : names_(std::move(names)) {}

  std::vector<std::u16string> names_;
  size_t next_ = 0;
};

}  // namespace platform
