// BlockSysfs: the block-device facts the device and volume ports take from sysfs, read
// from the files under a root folder ("/" on the machine, a fixture tree in tests).
//
// Stateless apart from the root; any thread may call it.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// One block device as sysfs describes it.
struct BlockNode {
  std::string name;      // kernel name, e.g. "sda1" ("!" where the device path has "/")
  std::string dir;       // its sysfs folder
  std::string diskName;  // the whole disk it belongs to (its own name for a whole disk)
  std::string diskDir;
  bool isPartition = false;
  uint32_t partitionNumber = 0;  // for a partition
};

class BlockSysfs {
 public:
  explicit BlockSysfs(std::string root);

  // The device of that kernel name (/sys/class/block/NAME).
  bool findByName(const std::string& name, BlockNode* node) const;

  // The device of that number (/sys/dev/block/MAJOR:MINOR).
  bool findByNumber(uint32_t major, uint32_t minor, BlockNode* node) const;

  // The first line of an attribute file of a device folder ("" when absent).
  std::string attribute(const std::string& dir, const char* name) const;

  // An attribute read as a non-negative decimal number, or fallback.
  uint64_t numberAttribute(const std::string& dir, const char* name, uint64_t fallback) const;

  // Whether the whole disk can carry a partition table.
  bool isPartitionable(const BlockNode& node) const;

  // Whether the whole disk has partitions.
  bool hasPartitions(const BlockNode& node) const;

  const std::string& root() const { return root_; }

 private:
  bool describe(const std::string& link, BlockNode* node) const;

  std::string root_;
};

}  // namespace platform
