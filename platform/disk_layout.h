// The answer records of the disk controls, laid out byte for byte as the disk metadata
// module reads them (drive layout, partition entry, device number), and the codes the
// device and volume ports report through platform::lastError().
//
// Plain data: any thread may use them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

enum : uint32_t {
  kErrorInvalidFunction = 1,       // the object is no disk (a regular file asked for its device number)
  kErrorPathNotFound = 3,
  kErrorNoMoreFiles = 18,
  kErrorInsufficientBuffer = 122,  // the answer does not fit the caller's buffer
  kErrorFilenameExcedRange = 206,
  kErrorMoreData = 234,
  kErrorArithmeticOverflow = 534,  // a value the table holds does not fit its answer field
  kErrorIoDevice = 1117,           // the disk could not be read or its table is inconsistent
};

enum PartitionStyle : uint32_t {
  kPartitionStyleMbr = 0,
  kPartitionStyleGpt = 1,
  kPartitionStyleRaw = 2,
};

struct Guid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(Guid) == 16, "GUID is 16 bytes");

struct PartitionInformationMbr {
  uint8_t PartitionType;        // the MBR type byte; 0 for an empty slot
  uint8_t BootIndicator;        // 1 when the slot carries the boot flag
  uint8_t RecognizedPartition;  // 1 for a used slot that is no extended container
  uint8_t reserved;
  uint32_t HiddenSectors;       // start of the partition in logical sectors
  Guid PartitionId;
};

struct PartitionInformationGpt {
  Guid PartitionType;
  Guid PartitionId;
  uint64_t Attributes;
  char16_t Name[36];
};

// One partition entry: 144 bytes.
struct PartitionInformationEx {
  uint32_t PartitionStyle;
  uint32_t reserved0;
  int64_t StartingOffset;   // bytes
  int64_t PartitionLength;  // bytes
  uint32_t PartitionNumber;
  uint8_t RewritePartition;
  uint8_t IsServicePartition;
  uint8_t reserved1[2];
  union {
    PartitionInformationMbr Mbr;
    PartitionInformationGpt Gpt;
  };
};
static_assert(sizeof(PartitionInformationEx) == 144, "partition entry is 144 bytes");
static_assert(offsetof(PartitionInformationEx, StartingOffset) == 8, "entry layout");
static_assert(offsetof(PartitionInformationEx, PartitionNumber) == 24, "entry layout");
static_assert(offsetof(PartitionInformationEx, Mbr) == 32, "entry layout");

struct DriveLayoutInformationMbr {
  uint32_t Signature;
  uint32_t CheckSum;
};

struct DriveLayoutInformationGpt {
  Guid DiskId;
  int64_t StartingUsableOffset;
  int64_t UsableLength;
  uint32_t MaxPartitionCount;
};

// The head of a drive layout: 48 bytes, followed by PartitionCount entries.
struct DriveLayoutInformationEx {
  uint32_t PartitionStyle;
  uint32_t PartitionCount;
  union {
    DriveLayoutInformationMbr Mbr;
    DriveLayoutInformationGpt Gpt;
  };
  PartitionInformationEx PartitionEntry[1];
};
constexpr size_t kDriveLayoutHeadSize = offsetof(DriveLayoutInformationEx, PartitionEntry);
static_assert(kDriveLayoutHeadSize == 48, "drive layout head is 48 bytes");

enum DeviceType : uint32_t {
  kFileDeviceCdRom = 0x02,
  kFileDeviceDisk = 0x07,
};

// A device's number: 12 bytes.
struct StorageDeviceNumber {
  uint32_t DeviceType;
  uint32_t DeviceNumber;     // the whole disk, the same for all its partitions
  uint32_t PartitionNumber;  // 0 for a whole disk, 0xFFFFFFFF when it can hold no partitions
};
static_assert(sizeof(StorageDeviceNumber) == 12, "device number is 12 bytes");

}  // namespace platform
