#include "platform/partition_table.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "platform/last_error.h"

namespace platform {

namespace {

constexpr size_t kBootRecordSize = 512;
constexpr size_t kSlotsOffset = 446;
constexpr size_t kSlotSize = 16;
constexpr size_t kSignatureOffset = 440;
constexpr uint8_t kGptProtectiveType = 0xEE;
// An extended boot record chain ends after this many records in a row that add no
// partition.
constexpr int kMaxRecordsWithoutData = 100;

constexpr uint64_t kGptSignature = 0x5452415020494645ull;  // "EFI PART"
constexpr uint32_t kGptHeaderMinSize = 92;
constexpr uint32_t kGptEntryFieldsSize = 128;  // an entry's fields; a larger entry's rest is reserved
constexpr size_t kGptReadPiece = 64 * 1024;
static_assert((kGptReadPiece & (kGptReadPiece - 1)) == 0 && kGptReadPiece >= kGptEntryFieldsSize,
              "an entry's fields lie whole in the piece where the entry starts");

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
uint64_t le64(const unsigned char* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

Guid guidAt(const unsigned char* p) {
  Guid guid;
  guid.Data1 = le32(p);
  guid.Data2 = le16(p + 4);
  guid.Data3 = le16(p + 6);
  memcpy(guid.Data4, p + 8, sizeof(guid.Data4));
  return guid;
}

// What a read or a check of part of a table found: kInvalid when the part is not there
// (its bytes lie off the disk, or they hold no valid part), kFailed when the disk can't be
// read.
enum class Check { kValid, kInvalid, kFailed };

// Reads length bytes at offset; kInvalid when they don't all lie on the disk.
Check readAt(const DiskBytes& disk, uint64_t offset, void* buffer, size_t length) {
  if (offset > disk.size || length > disk.size - offset) return Check::kInvalid;
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < length) {
    ssize_t got = pread(disk.fd, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Check::kFailed;
    if (got == 0) return Check::kInvalid;  // the disk shrank under us
    done += static_cast<size_t>(got);
  }
  return Check::kValid;
}

bool failRead() {
  setLastError(kErrorIoDevice);
  return false;
}

// A table read that found no table where it looked (true: the table ends there), or
// failed.
bool endOfTable(Check read) { return read == Check::kFailed ? failRead() : true; }

// A boot record (the MBR or an extended one) and its four slots.
struct BootRecord {
  unsigned char bytes[kBootRecordSize];

  bool hasMagic() const { return bytes[510] == 0x55 && bytes[511] == 0xAA; }

  struct Slot {
    uint8_t flags;
    uint8_t type;
    uint64_t start;  // logical sectors, relative to the record's base
    uint64_t sectors;
    bool isExtended() const { return isExtendedMbrType(type); }
  };

  Slot slot(int index) const {
    const unsigned char* p = bytes + kSlotsOffset + index * kSlotSize;
    return Slot{p[0], p[4], le32(p + 8), le32(p + 12)};
  }
};

class MbrReader {
 public:
  MbrReader(const DiskBytes& disk, size_t maxLayoutEntries, TableContents* table)
      : disk_(disk), maxLayoutEntries_(maxLayoutEntries), table_(table) {}

  bool read() {
    BootRecord mbr;
    if (readAt(disk_, 0, mbr.bytes, kBootRecordSize) != Check::kValid) return failRead();
    table_->style = kPartitionStyleMbr;
    table_->mbrSignature = le32(mbr.bytes + kSignatureOffset);
    table_->layoutCount = 4;
    for (int i = 0; i < 4; ++i) {
      BootRecord::Slot slot = mbr.slot(i);
      if (slot.sectors != 0) add(slot, static_cast<uint32_t>(i + 1), slot.start, false);
    }
    if (full()) return true;
    for (int i = 0; i < 4; ++i) {
      BootRecord::Slot slot = mbr.slot(i);
      if (slot.sectors != 0 && slot.isExtended() && !readChain(slot.start, slot.sectors)) return false;
      if (full()) return true;
    }
    return true;
  }

 private:
  // Walks the extended boot records of the container at [base, base + sectors): each may
  // hold logical partitions and links the next one, relative to the container's start,
  // before or after itself. A link to a record already read ends the chain.
  bool readChain(uint64_t base, uint64_t sectors) {
    if (base == 0) return true;  // a container at the MBR itself is no chain
    uint64_t record = base;
    uint64_t recordSectors = sectors;
    std::unordered_set<uint64_t> recordsRead = {record};
    for (int withoutData = 1; withoutData <= kMaxRecordsWithoutData; ++withoutData) {
      BootRecord ebr;
      Check read = readAt(disk_, record * disk_.sectorSize, ebr.bytes, kBootRecordSize);
      if (read != Check::kValid) return endOfTable(read);
      if (!ebr.hasMagic()) return true;
      for (int i = 0; i < 4; ++i) {
        BootRecord::Slot slot = ebr.slot(i);
        uint64_t start = record + slot.start;
        if (slot.sectors == 0 || slot.isExtended()) continue;
        // A logical partition lies inside its container; the third and fourth slots count
        // only inside their record's space as well.
        if (start + slot.sectors > base + sectors) continue;
        if (i >= 2 && slot.start + slot.sectors > recordSectors) continue;
        if (startsAlready(start)) continue;  // another record's partition
        add(slot, nextLogical_++, start, true);
        withoutData = 0;
        if (full()) return true;
      }
      // The first extended slot that moves off the container's start links the next
      // record, which lies inside the container.
      int link = 0;
      while (link < 4 && !(ebr.slot(link).sectors != 0 && ebr.slot(link).isExtended() && ebr.slot(link).start != 0)) {
        ++link;
      }
      if (link == 4) return true;
      BootRecord::Slot next = ebr.slot(link);
      if (next.start + next.sectors > sectors || !recordsRead.insert(base + next.start).second) return true;
      record = base + next.start;
      recordSectors = next.sectors;
    }
    return true;
  }

  void add(const BootRecord::Slot& slot, uint32_t number, uint64_t start, bool isLogical) {
    TableEntry entry;
    entry.number = number;
    entry.startSector = start;
    entry.sectors = slot.sectors;
    entry.isLogical = isLogical;
    entry.mbrType = slot.type;
    entry.mbrFlags = slot.flags;
    table_->entries.push_back(entry);
    if (isLogical) ++table_->layoutCount;
  }

  // At most the cap plus one entries are kept, so this stays short.
  bool startsAlready(uint64_t start) const {
    for (const TableEntry& entry : table_->entries) {
      if (entry.startSector == start) return true;
    }
    return false;
  }

  bool full() const { return table_->layoutCount > maxLayoutEntries_; }

  const DiskBytes& disk_;
  size_t maxLayoutEntries_;
  TableContents* table_;
  uint32_t nextLogical_ = 5;
};

// The fields of a GPT header that the checks and the entries need.
struct GptHeader {
  uint64_t firstUsable;
  uint64_t lastUsable;
  Guid diskId;
  uint64_t entriesLba;
  uint32_t entryCount;
  uint32_t entrySize;
  uint32_t entriesCrc;

  uint64_t arrayBytes() const { return static_cast<uint64_t>(entryCount) * entrySize; }
};

// GPT entries are 128 x 2^n bytes: the powers of two from 128 on.
bool isGptEntrySize(uint32_t size) { return size >= kGptEntryFieldsSize && (size & (size - 1)) == 0; }

// Reads and checks the header at lba, its entry array aside.
Check readGptHeader(const DiskBytes& disk, uint64_t lba, uint64_t lastLba, GptHeader* header) {
  std::vector<unsigned char> sector(disk.sectorSize);
  if (Check read = readAt(disk, lba * disk.sectorSize, sector.data(), sector.size()); read != Check::kValid) {
    return read;
  }
  const unsigned char* p = sector.data();
  uint32_t headerSize = le32(p + 12);
  if (le64(p) != kGptSignature || headerSize < kGptHeaderMinSize || headerSize > disk.sectorSize) {
    return Check::kInvalid;
  }
  uint32_t headerCrc = le32(p + 16);
  memset(sector.data() + 16, 0, 4);
  // GPT's checksums are zlib's CRC-32.
  if (crc32_z(crc32_z(0, nullptr, 0), p, headerSize) != headerCrc || le64(p + 24) != lba) return Check::kInvalid;
  header->firstUsable = le64(p + 40);
  header->lastUsable = le64(p + 48);
  if (header->lastUsable < header->firstUsable || header->lastUsable > lastLba) return Check::kInvalid;
  if (header->firstUsable < lba && lba < header->lastUsable) return Check::kInvalid;  // inside its own data
  header->diskId = guidAt(p + 56);
  header->entriesLba = le64(p + 72);
  header->entryCount = le32(p + 80);
  header->entrySize = le32(p + 84);
  header->entriesCrc = le32(p + 88);
  uint64_t arrayBytes = header->arrayBytes();
  if (!isGptEntrySize(header->entrySize) || arrayBytes == 0 || arrayBytes >= UINT32_MAX) return Check::kInvalid;
  // The array must lie on the disk: checked before any of it is read.
  if (header->entriesLba > disk.size / disk.sectorSize ||
      arrayBytes > disk.size - header->entriesLba * disk.sectorSize) {
    return Check::kInvalid;
  }
  return Check::kValid;
}

// Reads the fields of the entry at p, numbered number; false when it holds no partition.
bool readGptEntry(const unsigned char* p, uint32_t number, const GptHeader& header, TableEntry* entry) {
  static const unsigned char kUnused[16] = {};
  if (memcmp(p, kUnused, sizeof(kUnused)) == 0) return false;
  entry->number = number;
  entry->gptType = guidAt(p);
  entry->startSector = le64(p + 32);
  uint64_t end = le64(p + 40);
  // Entries outside the usable sectors, or ending before they start, are no partitions.
  if (entry->startSector < header.firstUsable || end > header.lastUsable || end < entry->startSector) return false;
  entry->sectors = end - entry->startSector + 1;
  entry->gptId = guidAt(p + 16);
  entry->gptAttributes = le64(p + 48);
  for (size_t unit = 0; unit < std::size(entry->gptName); ++unit) entry->gptName[unit] = le16(p + 56 + 2 * unit);
  return true;
}

// Reads the header's entry array piece by piece, keeping the used entries up to the cap,
// and checks its CRC over all of it. Pieces and entries are powers of two in size, so
// each piece holds whole entries or lies inside one.
Check readGptEntries(const DiskBytes& disk, const GptHeader& header, size_t maxLayoutEntries, TableContents* table) {
  std::vector<TableEntry> entries;
  std::vector<unsigned char> piece(kGptReadPiece);
  uLong crc = crc32_z(0, nullptr, 0);
  uint64_t arrayOffset = header.entriesLba * disk.sectorSize;
  uint64_t arrayBytes = header.arrayBytes();
  for (uint64_t done = 0; done < arrayBytes;) {
    size_t bytes = static_cast<size_t>(std::min<uint64_t>(arrayBytes - done, kGptReadPiece));
    if (Check read = readAt(disk, arrayOffset + done, piece.data(), bytes); read != Check::kValid) return read;
    crc = crc32_z(crc, piece.data(), bytes);
    // The entries that start in this piece.
    uint64_t first = (done + header.entrySize - 1) / header.entrySize * header.entrySize;
    for (uint64_t at = first; at < done + bytes && entries.size() <= maxLayoutEntries; at += header.entrySize) {
      TableEntry entry;
      uint32_t number = static_cast<uint32_t>(at / header.entrySize + 1);
      if (readGptEntry(piece.data() + (at - done), number, header, &entry)) entries.push_back(entry);
    }
    done += bytes;
  }
  if (crc != header.entriesCrc) return Check::kInvalid;
  table->style = kPartitionStyleGpt;
  table->sectorSize = disk.sectorSize;
  table->gptDiskId = header.diskId;
  table->layoutCount = entries.size();
  table->entries = std::move(entries);
  return Check::kValid;
}

// Whether the MBR protects a GPT: a valid boot record with a slot of the GPT type.
bool hasProtectiveMbr(const BootRecord& mbr) {
  if (!mbr.hasMagic()) return false;
  for (int i = 0; i < 4; ++i) {
    if (mbr.slot(i).type == kGptProtectiveType) return true;
  }
  return false;
}

}  // namespace

bool readMbrTable(const DiskBytes& disk, size_t maxLayoutEntries, TableContents* table) {
  *table = TableContents{};
  table->sectorSize = disk.sectorSize;
  return MbrReader(disk, maxLayoutEntries, table).read();
}

bool readGptTable(const DiskBytes& disk, size_t maxLayoutEntries, TableContents* table, bool* found) {
  *table = TableContents{};
  *found = false;
  if (disk.sectorSize < kBootRecordSize || disk.size < disk.sectorSize) return true;
  BootRecord mbr;
  if (Check read = readAt(disk, 0, mbr.bytes, kBootRecordSize); read != Check::kValid) return endOfTable(read);
  if (!hasProtectiveMbr(mbr)) return true;
  uint64_t lastLba = disk.size / disk.sectorSize - 1;
  // The primary header, then the backup at the last sector.
  for (uint64_t lba : {uint64_t{1}, lastLba}) {
    GptHeader header;
    Check check = readGptHeader(disk, lba, lastLba, &header);
    if (check == Check::kValid) check = readGptEntries(disk, header, maxLayoutEntries, table);
    if (check == Check::kFailed) return failRead();
    if (check == Check::kValid) {
      *found = true;
      return true;
    }
  }
  return true;
}

}  // namespace platform
