// Fast files on real files: blocks and blobs written, flushed and read back byte for
// byte, in lazy and normal mode, in regions far into a sparse file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "library_fixture.h"

namespace {

// The sparse test places its region at 5 GiB, beyond what 32-bit offsets can reach.
constexpr int64_t kGiB = int64_t{1} << 30;

// One record as blobread gives it.
struct Record {
  std::string data;
  // For a block this is the handle given to newblk; for a blob part it is the part's offset within
  // its blob, which can be negative or INT64_MAX for blocks.
  int64_t key;
  int32_t kind;
  // This is the file offset where the record starts.
  int64_t at;
};

class FastFileTest : public LibraryTest {
 protected:
  std::string path(const char* name) { return home_ + "/" + name; }

  // dwsize must be a positive multiple of 512 and lazy must be 0 or 1; the first test shows the
  // refusals.
  VORX_FASTFILE* create(int32_t dwsize = 4096, int32_t lazy = 0) {
    VORX_FASTFILE* ffile = nullptr;
    EXPECT_EQ(vorx_fastfile_create(&ffile, dwsize, lazy), VORX_OK);
    return ffile;
  }

  // A handle open on name in mode from foff up to padoff.
  VORX_FASTFILE* open(int32_t mode, const std::string& name, int64_t foff = 0, int64_t padoff = 0,
                      int32_t dwsize = 4096, int32_t lazy = 0) {
    VORX_FASTFILE* ffile = create(dwsize, lazy);
    // foff must be a non-negative multiple of 512, and a nonzero padoff may not lie below foff.
    EXPECT_EQ(vorx_fastfile_open(ffile, mode, name.c_str(), foff, padoff), VORX_OK);
    return ffile;
  }

  int64_t newblk(VORX_FASTFILE* ffile, const std::string& data, int64_t handle,
                 int rc = VORX_OK) {
    int64_t at = -1;
    int32_t taken = -1;
    EXPECT_EQ(vorx_fastfile_newblk(ffile, data.data(), static_cast<int32_t>(data.size()), handle,
                                   &at, &taken),
              rc);
    if (rc == VORX_OK) {
      // Each block takes a 32-byte header plus its data, rounded up to 512. For example, "one"
      // takes (32+3+511)/512*512 = 512 bytes and 992 bytes take exactly 1024.
      EXPECT_EQ(taken, (32 + static_cast<int32_t>(data.size()) + 511) / 512 * 512);
    }
    // This is the offset where the block starts, and it stays -1 when the call is refused.
    return at;
  }

  int32_t blobwrite(VORX_FASTFILE* ffile, const std::string& part, int64_t offset, int32_t size,
                    int rc = VORX_OK) {
    int32_t complete = -1;
    EXPECT_EQ(vorx_fastfile_blobwrite(ffile, part.data(), static_cast<int32_t>(part.size()),
                                      offset, size, &complete),
              rc);
    // complete becomes 1 once the last part brings the blob to its size, and is 0 before that.
    return complete;
  }

  // Every record from the reader's position to the end of its records.
  std::vector<Record> read_all(VORX_FASTFILE* ffile, int end_rc = VORX_ENOENT) {
    std::vector<Record> records;
    char* data;
    int32_t length;
    Record r;
    int rc;
    while ((rc = vorx_fastfile_blobread(ffile, &data, &length, &r.key, &r.kind, &r.at)) ==
           VORX_OK) {
      r.data.assign(data, length);
      records.push_back(r);
    }
    // A clean end gives ENOENT, while a damaged record stops the loop with VORX_EFORMAT.
    EXPECT_EQ(rc, end_rc);
    return records;
  }

  int64_t file_size(const std::string& name) {
    struct stat st;
    // The result is -1 when stat fails, for example before the file exists.
    return stat(name.c_str(), &st) == 0 ? st.st_size : -1;
  }
};

std::string bytes_of(size_t size, char seed) {
  std::string s(size, '\0');
  // Byte i is seed + 7·i cut to a char, so different seeds give different contents and a misplaced
  // byte shows.
  for (size_t i = 0; i < size; i++) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

TEST_F(FastFileTest, CreateWantsASectorMultipleAndALazyFlag) {
  const int64_t live = vorx_test_live_fastfiles();
  VORX_FASTFILE* ffile = nullptr;
  // The refused sizes are zero, sizes that are not multiples of 512, and 64 MiB + 512.
  for (int32_t dwsize : {0, 511, 513, 1000, (64 << 20) + 512})
    EXPECT_EQ(vorx_fastfile_create(&ffile, dwsize, 0), VORX_EINVAL) << dwsize;
  EXPECT_EQ(vorx_fastfile_create(&ffile, 512, 2), VORX_EINVAL);
  EXPECT_EQ(vorx_fastfile_create(nullptr, 512, 0), VORX_EINVAL);
  // Refused creates leave no handle behind.
  EXPECT_EQ(vorx_test_live_fastfiles(), live);
  ASSERT_EQ(vorx_fastfile_create(&ffile, 512, 1), VORX_OK);
  EXPECT_EQ(vorx_test_live_fastfiles(), live + 1);
  int64_t largest, remaining;
  ASSERT_EQ(vorx_fastfile_bpartsize(ffile, &largest, &remaining), VORX_OK);
  // 512 - 32 header bytes leaves at most 480 data bytes in one part, and no blob is open, so
  // nothing remains.
  EXPECT_EQ(largest, 480);
  EXPECT_EQ(remaining, 0);
  EXPECT_EQ(vorx_fastfile_close(ffile), VORX_OK);
  // A closed handle is refused with VORX_EBADBLOCK.
  EXPECT_EQ(vorx_fastfile_close(ffile), VORX_EBADBLOCK);
  EXPECT_EQ(vorx_fastfile_bpartsize(ffile, &largest, &remaining), VORX_EBADBLOCK);
  EXPECT_EQ(vorx_test_live_fastfiles(), live);
}

TEST_F(FastFileTest, BlocksAndBlobsReadBackByteForByte) {
  for (int32_t lazy : {0, 1}) {
    const std::string name = path(lazy ? "lazy.ff" : "normal.ff");
    // With dwsize 1024 the layout is: the 992-byte block fills 0..1024, the empty block takes 512
    // at 1024, and the 4 NULs take 512 at 1536. The 2500-byte blob goes in parts of at most 992
    // (1024 - 32) at 2048, 3072 and 4096, and its last part of 516 bytes rounds to 1024, so the
    // data ends at 5120.
    VORX_FASTFILE* writer = open(VORX_FF_WRITE, name, 0, 0, 1024, lazy);
    const std::string block = bytes_of(992, 'a'), empty, nuls("\0\0x\0", 4);
    const std::string blob = bytes_of(2500, 'q');
    EXPECT_EQ(newblk(writer, block, 11), 0);
    EXPECT_EQ(newblk(writer, empty, -12), 1024);
    EXPECT_EQ(newblk(writer, nuls, INT64_MAX), 1536);
    int64_t largest, remaining;
    for (int64_t offset = 0; offset < 2500; offset += 992) {
      const std::string part = blob.substr(offset, 992);
      // Only the third part, at offset 1984, reaches 2500.
      EXPECT_EQ(blobwrite(writer, part, offset, 2500), offset + 992 >= 2500 ? 1 : 0);
      ASSERT_EQ(vorx_fastfile_bpartsize(writer, &largest, &remaining), VORX_OK);
      EXPECT_EQ(largest, 992);
      // The remaining bytes run 1508, then 516, then 0.
      EXPECT_EQ(remaining, std::max<int64_t>(0, 2500 - offset - 992));
    }
    EXPECT_EQ(file_size(name), lazy ? 4096 : 5120);  // lazy: the last part is still buffered
    int64_t next = 0;
    ASSERT_EQ(vorx_fastfile_flush(writer, &next), VORX_OK);
    EXPECT_EQ(next, 5120);
    EXPECT_EQ(file_size(name), 5120);
    ASSERT_EQ(vorx_fastfile_close(writer), VORX_OK);

    VORX_FASTFILE* reader = open(VORX_FF_READ, name);
    std::vector<Record> records = read_all(reader);
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0].data, block);
    EXPECT_EQ(records[0].key, 11);
    EXPECT_EQ(records[0].kind, VORX_FF_BLOCK);
    EXPECT_EQ(records[1].data, empty);
    EXPECT_EQ(records[1].key, -12);
    EXPECT_EQ(records[2].data, nuls);
    EXPECT_EQ(records[2].at, 1536);
    std::string joined;
    for (size_t i = 3; i < 6; i++) {
      EXPECT_EQ(records[i].kind, VORX_FF_BLOBPART);
      // Each part's key is its offset in the blob: 0, 992, 1984.
      EXPECT_EQ(records[i].key, static_cast<int64_t>(joined.size()));
      joined += records[i].data;
    }
    EXPECT_EQ(joined, blob);
    ASSERT_EQ(vorx_fastfile_close(reader), VORX_OK);
  }
}

TEST_F(FastFileTest, RegionsPastFourGibibytesOfASparseFile) {
  const std::string name = path("sparse.ff");
  // The region starts at 5 GiB and is padded to 4096 bytes past 6 GiB.
  const int64_t foff = 5 * kGiB, padoff = 6 * kGiB + 4096;
  VORX_FASTFILE* writer = open(VORX_FF_WRITE, name, foff, padoff);
  const std::string block = bytes_of(3000, 'k'), part = bytes_of(4000, 'z');
  EXPECT_EQ(newblk(writer, block, 1), foff);
  EXPECT_EQ(blobwrite(writer, part, 0, 4000), 1);
  int64_t next;
  ASSERT_EQ(vorx_fastfile_flush(writer, &next), VORX_OK);
  // The 3000-byte block plus its header takes 3072 bytes, and the 4000-byte part takes 4096, so
  // the data ends at foff + 7168.
  EXPECT_EQ(next, foff + 3072 + 4096);
  ASSERT_EQ(vorx_fastfile_close(writer), VORX_OK);
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, padoff);  // padded to the region's end
  // st_blocks counts 512-byte units, so less than 1 MiB is allocated for a file over 6 GiB long.
  EXPECT_LT(st.st_blocks * 512, 1 << 20);  // and sparse

  VORX_FASTFILE* reader = open(VORX_FF_READ, name, foff, padoff);
  std::vector<Record> records = read_all(reader);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].data, block);
  EXPECT_EQ(records[0].at, foff);
  EXPECT_EQ(records[1].data, part);
  EXPECT_EQ(records[1].at, foff + 3072);
  vorx_fastfile_close(reader);
}

TEST_F(FastFileTest, WritesStayInsideTheirRegionAndBlobs) {
  // The region runs from 512 to 2048. The 100-byte block fills 512..1024, and each 100-byte blob
  // part then takes 512 bytes.
  VORX_FASTFILE* writer = open(VORX_FF_WRITE, path("region.ff"), 512, 2048);
  const std::string small(100, 's');
  EXPECT_EQ(newblk(writer, small, 1), 512);
  // 4065 bytes is one more than 4096 - 32.
  newblk(writer, std::string(4065, 'x'), 2, VORX_EINVAL);  // larger than dwsize - 32
  EXPECT_EQ(blobwrite(writer, small, 0, 300), 0);
  // While a blob is unfinished, no block can be written.
  newblk(writer, small, 3, VORX_EINVAL);              // no block inside a blob
  // Blob parts must continue where the last part ended, keep the same size, and stay within it.
  blobwrite(writer, small, 0, 300, VORX_EINVAL);      // the blob is not done
  blobwrite(writer, small, 200, 300, VORX_EINVAL);    // out of order
  blobwrite(writer, small, 100, 301, VORX_EINVAL);    // another size
  blobwrite(writer, small + small + "x", 100, 300, VORX_EINVAL);  // past its size
  EXPECT_EQ(blobwrite(writer, small, 100, 300), 0);
  // Part one sits at 1024 and part two at 1536, so a third part would start at 2048, where the
  // region ends.
  blobwrite(writer, small, 200, 300, VORX_EINVAL);  // the region ends at 2048
  int64_t largest, remaining;
  ASSERT_EQ(vorx_fastfile_bpartsize(writer, &largest, &remaining), VORX_OK);
  // 300 - 200 bytes written leaves 100.
  EXPECT_EQ(remaining, 100);  // a refused part leaves the blob as it was
  vorx_fastfile_close(writer);
}

TEST_F(FastFileTest, OpenRefusesBadArgumentsAndMissingFiles) {
  VORX_FASTFILE* ffile = create();
  const std::string name = path("f.ff"), folder = path("no/such/folder");
  struct Case {
    int32_t mode;
    const char* fname;
    int64_t foff, padoff;
    int rc;
  } cases[] = {
      {0, name.c_str(), 0, 0, VORX_EINVAL},          {3, name.c_str(), 0, 0, VORX_EINVAL},
      {VORX_FF_WRITE, "", 0, 0, VORX_EINVAL},        {VORX_FF_WRITE, nullptr, 0, 0, VORX_EINVAL},
      {VORX_FF_WRITE, name.c_str(), 100, 0, VORX_EINVAL},
      {VORX_FF_WRITE, name.c_str(), -512, 0, VORX_EINVAL},
      {VORX_FF_WRITE, name.c_str(), 1024, 512, VORX_EINVAL},
      {VORX_FF_READ, name.c_str(), 0, 0, VORX_ENOENT},
      {VORX_FF_WRITE, folder.c_str(), 0, 0, VORX_ENOENT},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vorx_fastfile_open(ffile, c.mode, c.fname, c.foff, c.padoff), c.rc)
        << c.mode << " " << (c.fname ? c.fname : "(null)") << " " << c.foff;
  // None of the refused opens created the file.
  EXPECT_FALSE(std::filesystem::exists(name));
  int64_t next;
  EXPECT_EQ(vorx_fastfile_flush(ffile, &next), VORX_EBADBLOCK);  // nothing open
  // A handle with no file open refuses writes as well as flushes.
  newblk(ffile, "x", 1, VORX_EBADBLOCK);
  vorx_fastfile_close(ffile);
}

TEST_F(FastFileTest, OpeningAgainFinishesTheEarlierFile) {
  const std::string first = path("first.ff");
  VORX_FASTFILE* ffile = open(VORX_FF_WRITE, first, 0, 0, 4096, 1);
  // In lazy mode this block stays buffered until something writes it out.
  newblk(ffile, "pending", 5);
  // Opening the same handle again writes the earlier file out first, so the reader finds the
  // buffered block.
  ASSERT_EQ(vorx_fastfile_open(ffile, VORX_FF_READ, first.c_str(), 0, 0), VORX_OK);
  std::vector<Record> records = read_all(ffile);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].data, "pending");
  newblk(ffile, "x", 1, VORX_EBADBLOCK);  // a reader writes nothing
  vorx_fastfile_close(ffile);
}

TEST_F(FastFileTest, DamagedRecordsAreReportedNotRead) {
  const std::string name = path("damaged.ff");
  VORX_FASTFILE* writer = open(VORX_FF_WRITE, name);
  newblk(writer, "one", 1);
  newblk(writer, "two", 2);
  vorx_fastfile_close(writer);
  {
    std::fstream f(name, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(512);
    // Offset 512 is where the second record starts. These uppercase bytes differ from the
    // lowercase magic that the crafted-header test writes, so the reader answers the first record
    // and then VORX_EFORMAT.
    f.write("VORX", 4);
  }
  VORX_FASTFILE* reader = open(VORX_FF_READ, name);
  EXPECT_EQ(read_all(reader, VORX_EFORMAT).size(), 1u);
  vorx_fastfile_close(reader);
  // The 34 bytes are the 32-byte header plus 2 of the 3 data bytes of "one".
  ASSERT_EQ(truncate(name.c_str(), 34), 0);  // the first record cut short in its data
  reader = open(VORX_FF_READ, name);
  EXPECT_EQ(read_all(reader, VORX_EFORMAT).size(), 0u);
  vorx_fastfile_close(reader);
}

TEST_F(FastFileTest, BlobPartsReachingPastTheirBlobAreDamaged) {
  // A blob part's header as the file holds it.
  struct Header {
    char magic[4];
    // The fields take 4 + 4 + 4 + 4 + 8 + 8 = 32 bytes with the 64-bit fields already aligned,
    // which matches the 32-byte header in the size arithmetic above.
    uint32_t kind, length, reserved;
    int64_t key, size;
  };
  struct Case {
    int64_t key;
    uint32_t length;
    int64_t size;
    int rc;
  };
  // The limits are checked as follows. INT64_MAX - 3 + 10 does not fit in 64 bits; 5 + 10 = 15
  // passes a size of 14; a key of 20 starts past a size of 10; a size of -1 is refused. 4 + 10 =
  // 14 ends exactly at its blob's end and is accepted.
  const Case cases[] = {
      {INT64_MAX - 3, 10, INT64_MAX, VORX_EFORMAT},  // key + length beyond 64 bits
      {5, 10, 14, VORX_EFORMAT},                     // a byte past the blob's end
      {20, 0, 10, VORX_EFORMAT},                     // beginning past it
      {0, 10, -1, VORX_EFORMAT},
      {4, 10, 14, VORX_OK},  // the blob's last part
  };
  const std::string name = path("crafted.ff");
  for (const Case& c : cases) {
    // The record is padded to a whole 512-byte sector, so only the header decides the result.
    std::string record(512, 'x');
    const Header header{{'v', 'o', 'r', 'x'}, VORX_FF_BLOBPART, c.length, 0, c.key, c.size};
    record.replace(0, sizeof header, reinterpret_cast<const char*>(&header), sizeof header);
    std::ofstream(name, std::ios::binary | std::ios::trunc) << record;
    VORX_FASTFILE* reader = open(VORX_FF_READ, name);
    char* data;
    int32_t length, kind;
    int64_t key, at;
    EXPECT_EQ(vorx_fastfile_blobread(reader, &data, &length, &key, &kind, &at), c.rc) << c.key;
    vorx_fastfile_close(reader);
  }
}

TEST_F(FastFileTest, DeleteRemovesTheFile) {
  const std::string name = path("gone.ff");
  std::ofstream(name) << "x";
  EXPECT_EQ(vorx_fastfile_delete(name.c_str()), VORX_OK);
  EXPECT_FALSE(std::filesystem::exists(name));
  EXPECT_EQ(vorx_fastfile_delete(name.c_str()), VORX_ENOENT);
  // An empty name and a null name are both refused.
  EXPECT_EQ(vorx_fastfile_delete(""), VORX_EINVAL);
  EXPECT_EQ(vorx_fastfile_delete(nullptr), VORX_EINVAL);
}

TEST_F(FastFileTest, HandlesWorkInParallel) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; t++)
    writers.emplace_back([this, t] {
      const std::string name = path(("parallel" + std::to_string(t)).c_str());
      // Each thread has its own handle and file, lazy mode alternates between threads, and the
      // seed t keeps each file's bytes distinct.
      VORX_FASTFILE* ffile = open(VORX_FF_WRITE, name, 0, 0, 4096, t % 2);
      for (int i = 0; i < 50; i++) newblk(ffile, bytes_of(100 + i, static_cast<char>(t)), i);
      vorx_fastfile_close(ffile);
      VORX_FASTFILE* reader = open(VORX_FF_READ, name);
      std::vector<Record> records = read_all(reader);
      EXPECT_EQ(records.size(), 50u);
      for (size_t i = 0; i < records.size(); i++)
        EXPECT_EQ(records[i].data, bytes_of(100 + i, static_cast<char>(t)));
      vorx_fastfile_close(reader);
    });
  for (auto& w : writers) w.join();
}

}  // namespace
