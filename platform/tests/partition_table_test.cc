/*
 * Builds disk image files with handcrafted MBR and extended boot records and checks what
 * readMbrTable lists: partition numbers, 64-bit starts and lengths, sector size and layoutCount.
 * bootRecord lays out one 512-byte record, CraftedDisk writes several records at chosen sectors of
 * a sparse image, and listed reduces a TableContents to comparable Listed values. The tests walk
 * extended chains with loops, backward links and out-of-range entries, cap the number of records
 * read, and place records beyond 2^32 sectors.
 */
#include "platform/partition_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/tests/scratch_dir.h"

namespace platform {
namespace {

using testing_support::ScratchDir;

struct Slot {
  uint8_t type;
  uint32_t start;
  uint32_t sectors;
};

// A boot record (the MBR or an extended one) with its slots and the 0x55AA mark.
std::string bootRecord(const std::vector<Slot>& slots) {
  std::string record(512, '\0');
  for (size_t i = 0; i < slots.size(); ++i) {
    // Slot i is the 16-byte entry at offset 446 + 16 * i; four slots fill bytes 446 to 509, just
    // before the mark.
    unsigned char* p = reinterpret_cast<unsigned char*>(&record[446 + 16 * i]);
    p[4] = slots[i].type;
    for (int b = 0; b < 4; ++b) {
      // Start and count are stored little-endian; for example, a start of 1000 (0x3E8) becomes E8
      // 03 00 00.
      p[8 + b] = static_cast<unsigned char>(slots[i].start >> (8 * b));
      p[12 + b] = static_cast<unsigned char>(slots[i].sectors >> (8 * b));
    }
  }
  record[510] = '\x55';
  record[511] = '\xAA';
  return record;
}

// An image of `sectors` sectors holding the boot records at their sectors.
class CraftedDisk {
 public:
  CraftedDisk(const ScratchDir& scratch, uint32_t sectorSize, uint64_t sectors,
              const std::map<uint64_t, std::vector<Slot>>& records) {
    std::string path = scratch.path() + "/crafted.img";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The image size is sectors * sectorSize, for example 4096 * 512 = 2 MiB.
    disk_ = DiskBytes{fd_, sectors * sectorSize, sectorSize};
    // ftruncate makes a sparse file, so images of terabytes in the 64-bit test take almost no
    // space.
    EXPECT_EQ(ftruncate(fd_, static_cast<off_t>(disk_.size)), 0);
    for (const auto& [sector, slots] : records) {
      std::string record = bootRecord(slots);
      // Each record goes at byte sector * sectorSize and is always 512 bytes; with 4096-byte
      // sectors the rest of the sector stays zero.
      EXPECT_EQ(pwrite(fd_, record.data(), record.size(), static_cast<off_t>(sector * sectorSize)), 512);
    }
  }
  ~CraftedDisk() { ::close(fd_); }

  const DiskBytes& disk() const { return disk_; }

 private:
  int fd_;
  DiskBytes disk_;
};

struct Listed {
  uint32_t number;
  uint64_t start;
  uint64_t sectors;
  bool operator==(const Listed& other) const {
    return number == other.number && start == other.start && sectors == other.sectors;
  }
};

// gtest finds this PrintTo by argument-dependent lookup and uses it in failure messages.
void PrintTo(const Listed& entry, std::ostream* out) {
  *out << "#" << entry.number << " at " << entry.start << " for " << entry.sectors;
}

std::vector<Listed> listed(const TableContents& table) {
  std::vector<Listed> entries;
  for (const TableEntry& entry : table.entries) entries.push_back({entry.number, entry.startSector, entry.sectors});
  return entries;
}

constexpr Slot kContainer{0x05, 1000, 2000};  // an extended partition over sectors 1000-2999

struct ChainCase {
  const char* what;
  std::map<uint64_t, std::vector<Slot>> records;  // besides the MBR holding kContainer
  std::vector<Listed> logical;
};

// How an extended chain is walked: which records count, which partitions they hold, and
// that every chain ends. A link may go forward or back inside the container.
TEST(PartitionTableTest, ExtendedChainsAreWalkedInsideTheirContainer) {
  // A logical partition's start is relative to its own record, and a link's is relative to the
  // container: in the first case the record at 1000 links 100 to the record at 1100, whose
  // partition starts at 1101. In the third-and-fourth-slot case the link covers 1100 to 1149, so
  // the slot at 1110 for 40 fits, but the slot at 1120 for 31 reaches 1150 and is dropped. For
  // "past the container", 1001 + 1999 ends at 2999 and fits, while 1101 + 1900 reaches 3000.
  ChainCase cases[] = {
      {"a plain chain",
       {{1000, {{0x83, 1, 10}, {0x05, 100, 50}}}, {1100, {{0x0B, 1, 20}}}},
       {{5, 1001, 10}, {6, 1101, 20}}},
      {"a link back to a record not read yet is followed",
       {{1000, {{0x83, 1, 10}, {0x05, 200, 50}}}, {1200, {{0x83, 1, 20}, {0x85, 100, 10}}},
        {1100, {{0x83, 1, 5}}}},
       {{5, 1001, 10}, {6, 1201, 20}, {7, 1101, 5}}},
      {"a link back to a record already read ends the chain",
       {{1000, {{0x83, 1, 10}, {0x05, 300, 50}}}, {1300, {{0x83, 1, 20}, {0x05, 100, 50}}},
        {1100, {{0x83, 1, 5}, {0x05, 300, 50}}}},
       {{5, 1001, 10}, {6, 1301, 20}, {7, 1101, 5}}},
      {"a link to itself ends the chain",
       {{1000, {{0x83, 1, 10}, {0x05, 100, 50}}}, {1100, {{0x83, 1, 20}, {0x05, 100, 50}}}},
       {{5, 1001, 10}, {6, 1101, 20}}},
      {"a link at offset 0 is passed over for the next extended slot",
       {{1000, {{0x83, 1, 10}, {0x05, 0, 50}, {0x0F, 300, 10}}}, {1300, {{0x83, 1, 5}}}},
       {{5, 1001, 10}, {6, 1301, 5}}},
      {"a link reaching past the container ends the chain",
       {{1000, {{0x83, 1, 10}, {0x05, 1990, 11}}}, {2990, {{0x83, 1, 5}}}},
       {{5, 1001, 10}}},
      {"a partition reaching past the container is no partition",
       {{1000, {{0x83, 1, 1999}, {0x05, 100, 50}}}, {1100, {{0x83, 1, 1900}}}},
       {{5, 1001, 1999}}},
      {"third and fourth slots count only inside their record's space",
       {{1000, {{0x83, 1, 10}, {0x05, 100, 50}}}, {1100, {{0x83, 1, 5}, {0, 0, 0}, {0x83, 10, 40}, {0x83, 20, 31}}}},
       {{5, 1001, 10}, {6, 1101, 5}, {7, 1110, 40}}},
      {"a partition met before is not listed again",
       {{1000, {{0x83, 101, 10}, {0x05, 100, 50}}}, {1100, {{0x83, 1, 10}}}},
       {{5, 1101, 10}}},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch;
    std::map<uint64_t, std::vector<Slot>> records = c.records;
    // The MBR holds a primary partition in slot 1 and the container in slot 2; logical partitions
    // are numbered from 5 in the order their records are read.
    records[0] = {{0x83, 10, 100}, kContainer};
    CraftedDisk crafted(scratch, 512, 4096, records);
    TableContents table;
    // 113 is the cap on the layout size that ReadingStopsOnceTheCapIsPassed exercises.
    ASSERT_TRUE(readMbrTable(crafted.disk(), 113, &table));
    std::vector<Listed> expected = {{1, 10, 100}, {2, 1000, 2000}};
    expected.insert(expected.end(), c.logical.begin(), c.logical.end());
    EXPECT_EQ(listed(table), expected);
    // The expected layoutCount is four MBR slots plus one per logical partition listed.
    EXPECT_EQ(table.layoutCount, 4 + c.logical.size());
  }
}

TEST(PartitionTableTest, AChainEndsAfterAHundredRecordsWithoutAPartition) {
  for (int empty : {99, 100}) {
    SCOPED_TRACE(empty);
    std::map<uint64_t, std::vector<Slot>> records = {{0, {kContainer}}};
    // Record 1000 + k holds only a link to k + 1, which is the next sector, so `empty` empty
    // records lead to the record holding the partition.
    for (int k = 0; k < empty; ++k) records[1000 + k] = {{0x05, static_cast<uint32_t>(k + 1), 1}};
    records[1000 + empty] = {{0x83, 200, 5}};
    ScratchDir scratch;
    CraftedDisk crafted(scratch, 512, 4096, records);
    TableContents table;
    ASSERT_TRUE(readMbrTable(crafted.disk(), 113, &table));
    // With 99 empty records the partition's record is reached and counted (4 + 1). With 100, the
    // walk stops before the record at 1100.
    EXPECT_EQ(table.layoutCount, empty < 100 ? 5u : 4u);
  }
}

// The read stops once the layout's cap is passed, whatever follows in the chain.
TEST(PartitionTableTest, ReadingStopsOnceTheCapIsPassed) {
  std::map<uint64_t, std::vector<Slot>> records = {{0, {kContainer}}};
  // Record 1000 + k holds a partition at 2000 + k and a link to the next record, so the chain
  // offers 500 logical partitions.
  for (uint32_t k = 0; k < 500; ++k) records[1000 + k] = {{0x83, 1000, 1}, {0x05, k + 1, 1}};
  ScratchDir scratch;
  CraftedDisk crafted(scratch, 512, 4096, records);
  for (size_t cap : {4, 50, 113}) {
    SCOPED_TRACE(cap);
    TableContents table;
    ASSERT_TRUE(readMbrTable(crafted.disk(), cap, &table));
    // For cap 50, layoutCount is 51: the four MBR slots plus 47 logical partitions; entries then
    // has 48, the container plus those 47.
    EXPECT_EQ(table.layoutCount, cap + 1);
    EXPECT_EQ(table.entries.size(), cap + 1 - 4 + 1);  // the container and the logical partitions
  }
}

// Starts and lengths are 64-bit logical sectors, whatever the sector size: the records of
// a chain lie at their logical sectors, and starts pass 2^32 sectors uncut.
TEST(PartitionTableTest, LogicalSectorsOfAnySizeAndPast32Bits) {
  struct Case {
    uint32_t sectorSize;
    uint32_t container;  // start of the extended partition, which holds 10^9 sectors
    uint32_t link;       // the second record, relative to the container
  } cases[] = {{512, 4000000000u, 500000000u}, {4096, 600000000u, 50000000u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sectorSize);
    ScratchDir scratch;
    // The sum is done in 64 bits so 4000000000 + 500000000 does not wrap around.
    uint64_t second = uint64_t{c.container} + c.link;
    CraftedDisk crafted(scratch, c.sectorSize, uint64_t{c.container} + 1000000000u,
                        {{0, {{0x83, 256, 256}, {0x05, c.container, 1000000000u}}},
                         {c.container, {{0x83, 2048, 4096}, {0x05, c.link, 10}}},
                         {second, {{0x83, 2, 8}}}});
    TableContents table;
    ASSERT_TRUE(readMbrTable(crafted.disk(), 113, &table));
    EXPECT_EQ(table.sectorSize, c.sectorSize);
    // 2048ull makes the sum 64-bit; logical 6 is at second + 2, relative to its own record.
    EXPECT_EQ(listed(table), (std::vector<Listed>{{1, 256, 256},
                                                  {2, c.container, 1000000000u},
                                                  {5, c.container + 2048ull, 4096},
                                                  {6, second + 2, 8}}));
  }
}

}  // namespace
}  // namespace platform
