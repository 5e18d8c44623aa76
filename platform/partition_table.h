// Partition tables read from the bytes of a whole disk or disk image: the MBR with its
// chain of extended boot records, and GPT.
//
// - Every start and length comes from the table's own fields in logical sectors and is
//   kept in 64 bits, so a disk past 2^32 sectors, or with 4096-byte sectors, reads right.
// - A read stops as soon as the table holds more entries than the caller's cap, so no
//   chain a disk holds makes it take longer than the cap allows. A GPT entry array is
//   read in pieces, never from beyond the disk's end, so it costs no memory beyond its
//   used entries up to the cap.
// - Which disks hold an MBR the caller tells (libblkid knows the boot sectors and file
//   systems that only look like one). GPT is recognised here: a protective MBR and a
//   header whose checksums, its entry array's included, hold; the primary header first,
//   then the backup at the disk's last sector.
//
// Plain functions over the caller's descriptor: any thread may call them on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/disk_layout.h"

namespace platform {

// The disk to read: a descriptor, its size in bytes and its logical sector size.
struct DiskBytes {
  int fd = -1;
  uint64_t size = 0;
  uint32_t sectorSize = 512;
};

// Whether an MBR partition type marks an extended partition: a container of logical ones.
inline bool isExtendedMbrType(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// One used entry of a table.
struct TableEntry {
  uint32_t number = 0;       // MBR: slot 1-4, logical partitions 5 on; GPT: array index + 1
  uint64_t startSector = 0;  // logical sectors from the disk's start
  uint64_t sectors = 0;
  bool isLogical = false;
  uint8_t mbrType = 0;
  uint8_t mbrFlags = 0;  // the slot's boot indicator byte
  Guid gptType{};
  Guid gptId{};
  uint64_t gptAttributes = 0;
  char16_t gptName[36] = {};
};

struct TableContents {
  uint32_t style = kPartitionStyleRaw;
  uint32_t sectorSize = 512;  // the disk's logical sector size, the unit of the entries
  uint32_t mbrSignature = 0;
  Guid gptDiskId{};
  // MBR: the used primary slots in slot order, then the logical partitions in chain order.
  // GPT: the used entries in array order.
  std::vector<TableEntry> entries;
  // The entries of a drive layout: four primary slots and the logical partitions for MBR,
  // the used entries for GPT. Above the cap, the read stopped there.
  size_t layoutCount = 0;
};

// Reads the MBR and its extended boot records into table (style MBR), stopping once
// layoutCount passes maxLayoutEntries. False, with kErrorIoDevice, when the disk can't be
// read.
bool readMbrTable(const DiskBytes& disk, size_t maxLayoutEntries, TableContents* table);

// Looks for a GPT; when one is found, fills table (style GPT) with its disk id and its
// used entries, stopping once layoutCount passes maxLayoutEntries. False, with
// kErrorIoDevice, when the disk can't be read; *found tells whether it holds a GPT.
bool readGptTable(const DiskBytes& disk, size_t maxLayoutEntries, TableContents* table, bool* found);

}  // namespace platform
