// The host file layer over both of its sides: a plain folder of the file system and a
// folder of the secure store. Most cases run once per side; the store's results are
// also read back through the store itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "folder_contents.h"
#include "platform/tests/scratch_dir.h"
#include "securefs.h"
#include "thumbnailer/alien-context.h"
#include "thumbnailer/windows-alien/tests/kit_file_setup.h"

namespace {

using platform::testing_support::ScratchDir;

// Picks which root a case runs under and, through FileLayer::onDisk, where that side's bytes
// really sit: the plain folder itself, or the store's "backing" folder.
enum class Side { kPlain, kSecure };

// The two names also begin every parameterised test name, so they must stay letters only for gtest
// to accept them.
std::string sideName(Side side) { return side == Side::kPlain ? "Plain" : "Secure"; }
// gtest finds this overload by argument lookup and prints the side by name in failure messages
// instead of as raw bytes.
void PrintTo(Side side, std::ostream* out) { *out << sideName(side); }

// Every row of a table on both sides: the cases, and their names (side, then the row's).
const auto kBothSides = ::testing::Values(Side::kPlain, Side::kSecure);
// Joins the side and the row's own name, e.g. Secure plus "FifoRead" gives "SecureFifoRead", so
// every row name must use only characters gtest allows in a test name.
template <typename Row>
std::string sideAndRowName(const ::testing::TestParamInfo<std::tuple<Side, Row>>& info) {
  return sideName(std::get<0>(info.param)) + std::get<1>(info.param).name;
}

// The mode used to write a file from its start. In the planted-name cases this is the mode whose
// file replaces the name on close.
constexpr uint32_t kWriteNew = KitOpen_Create | KitOpen_Truncate | KitOpen_WriteOnly;
// 2^30 = 1073741824, kept 64-bit so products such as 3 * kGiB and 4 * kGiB + 10 do not overflow
// int.
constexpr int64_t kGiB = int64_t(1) << 30;

// Splits a 64-bit offset into the kit's two halves: the low 32 bits, and the rest as a signed high
// word. 4 GiB + 10 gives low 10, high 1; -1 gives low 0xffffffff, high -1.
KitFilePosition positionOf(int64_t offset) {
  return KitFilePosition{uint32_t(offset), int32_t(offset >> 32)};
}

// Inverse of positionOf. The high word goes through uint32_t before the shift so a negative high
// word is not sign-extended into the OR. Low 10 with high 1 gives 4294967306; low 0xffffffff with
// high -1 gives -1.
int64_t offsetOf(KitFilePosition position) {
  return int64_t((uint64_t(uint32_t(position.high)) << 32) | position.low);
}

// A document context, a scratch folder with a plain folder "plain" and, on disk beside
// it, the folder "secure" that the store claims (its bytes live in "backing").
class FileLayer {
 public:
  // Makes both roots before pointing the store at "secure", with "backing" as the place for its
  // bytes. Every case therefore starts with the store configured and both folders empty.
  FileLayer() {
    std::filesystem::create_directories(scratch_.path() + "/plain");
    std::filesystem::create_directories(scratch_.path() + "/secure");
    EXPECT_EQ(SecureFs_configure(secureRoot().c_str(), (scratch_.path() + "/backing").c_str()), 0);
  }
  // Closes every entry still open while the store is still configured, then unconfigures it so the
  // next case's FileLayer configures a fresh one.
  ~FileLayer() {
    AlienFile_closeAll(ac());
    SecureFs_configure(nullptr, nullptr);
  }

  // The context lives inside this object, so the pointer is valid only as long as the FileLayer
  // is.
  alienContext* ac() { return &context_; }
  std::string plainRoot() const { return scratch_.path() + "/plain"; }
  std::string secureRoot() const { return scratch_.path() + "/secure"; }
  std::string root(Side side) const { return side == Side::kPlain ? plainRoot() : secureRoot(); }
  // Where the side keeps the bytes of a name under its root.
  std::string onDisk(Side side, const std::string& name) const {
    return (side == Side::kPlain ? plainRoot() : scratch_.path() + "/backing") + "/" + name;
  }

  // Writes text through the host, creating or emptying the file. Plain folders on the way
  // are made first; the store makes its own.
  void write(const std::string& path, const std::string& text) {
    // rfind with start 0 is a starts-with test. Only paths spelled under the plain root get real
    // folders made. A path such as plain/../secure/sub/f also starts so, and makes the real folder
    // secure/sub.
    if (path.rfind(plainRoot() + "/", 0) == 0) {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    }
    // ASSERT returns from this void helper only, so the calling test goes on with its own checks.
    int fd = AlienFile_open(ac(), path.c_str(), kWriteNew);
    ASSERT_GE(fd, 0) << path;
    // The host must report every byte written, as a signed count.
    EXPECT_EQ(AlienFile_write(ac(), fd, text.data(), uint32_t(text.size())), int32_t(text.size()));
    EXPECT_EQ(AlienFile_close(ac(), fd), 0);
  }

  // The whole file read through the host, or "<missing>".
  std::string read(const std::string& path) {
    // Any failed open reads as "<missing>", so a missing file and one the mode cannot open look
    // the same to callers.
    int fd = AlienFile_open(ac(), path.c_str(), KitOpen_ReadOnly);
    if (fd < 0) return "<missing>";
    std::string text;
    char buffer[256];
    int32_t got;
    while ((got = AlienFile_read(ac(), fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
    EXPECT_EQ(AlienFile_close(ac(), fd), 0);
    return text;
  }

 private:
  // Declared before context_, so the scratch folder is built first and torn down after the
  // context.
  ScratchDir scratch_;
  alienContext context_;
};

// Fixture for cases run once per side. Each case gets a fresh FileLayer, and so a fresh scratch
// folder and descriptor table. at() puts a name under the current side's root.
class AlienFileSideTest : public ::testing::TestWithParam<Side> {
 protected:
  std::string at(const std::string& name) const { return files.root(GetParam()) + "/" + name; }
  FileLayer files;
};

// Cases are named by side alone, "Plain" or "Secure".
INSTANTIATE_TEST_SUITE_P(BothSides, AlienFileSideTest, kBothSides,
                         [](const ::testing::TestParamInfo<Side>& info) { return sideName(info.param); });

// ---- Open modes --------------------------------------------------------------------

struct ModeRow {
  // The raw open bits. The table covers all sixteen values of the low four bits. Rows with 0x1
  // create missing files, rows with 0x4 truncate, rows with 0x2 never write, and rows with 0x8
  // write only when 0x2 is clear.
  uint32_t mode;
  // False only when 0x2 and 0x4 are both set (0x6, 0x7, 0xe, 0xf), the refused read-with-truncate
  // cases, which also create nothing.
  bool opensExisting;
  bool createsMissing;
  bool reads;
  bool writes;
  bool truncates;
};

// Prints the mode in decimal, matching the decimal suffix in the test names.
void PrintTo(const ModeRow& row, std::ostream* out) { *out << "mode " << row.mode; }

// ReadOnly wins over WriteOnly; reading with truncation is refused.
const ModeRow kModeRows[] = {
    {0x0, true, false, true, true, false},   {0x1, true, true, true, true, false},
    {0x2, true, false, true, false, false},  {0x3, true, true, true, false, false},
    {0x4, true, false, true, true, true},    {0x5, true, true, true, true, true},
    {0x6, false, false, false, false, false}, {0x7, false, false, false, false, false},
    {0x8, true, false, false, true, false},  {0x9, true, true, false, true, false},
    {0xa, true, false, true, false, false},  {0xb, true, true, true, false, false},
    {0xc, true, false, false, true, true},   {0xd, true, true, false, true, true},
    {0xe, false, false, false, false, false}, {0xf, false, false, false, false, false},
};

// Same as the side fixture, but the parameter pairs a side with one row of the mode table.
class AlienFileModeTest : public ::testing::TestWithParam<std::tuple<Side, ModeRow>> {
 protected:
  std::string at(const std::string& name) const { return files.root(std::get<0>(GetParam())) + "/" + name; }
  FileLayer files;
};

INSTANTIATE_TEST_SUITE_P(
    EveryMode, AlienFileModeTest, ::testing::Combine(kBothSides, ::testing::ValuesIn(kModeRows)),
    [](const ::testing::TestParamInfo<std::tuple<Side, ModeRow>>& info) {
      // E.g. secure with mode 0xd gives "SecureMode13".
      return sideName(std::get<0>(info.param)) + "Mode" + std::to_string(std::get<1>(info.param).mode);
    });

TEST_P(AlienFileModeTest, OpensCreatesReadsWritesAndTruncatesAsTheModeSays) {
  const ModeRow& row = std::get<1>(GetParam());
  alienContext* ac = files.ac();
  // Each row starts from the same five-byte file, written with kWriteNew whatever the row's mode.
  files.write(at("existing"), "hello");

  int fd = AlienFile_open(ac, at("existing").c_str(), row.mode);
  // Whether the open succeeded must match the row; a mismatch stops the case, since the later
  // checks assume it.
  ASSERT_EQ(fd >= 0, row.opensExisting);
  if (fd >= 0) {
    char byte;
    // A one-byte read must succeed exactly when the mode reads. A successful read moves the
    // position, so the seek below brings it back to 0 before writing.
    EXPECT_EQ(AlienFile_read(ac, fd, &byte, 1) >= 0, row.reads);
    KitFilePosition start = positionOf(0);
    EXPECT_EQ(AlienFile_seek(ac, fd, &start, KitSeek_Start), 0);
    // The write lands on byte 0, so a mode that writes without truncating turns "hello" into
    // "Xello".
    EXPECT_EQ(AlienFile_write(ac, fd, "X", 1) == 1, row.writes);
    EXPECT_EQ(AlienFile_close(ac, fd), 0);
  }
  // A truncating mode empties the file at open, so "" if nothing was written and "X" if it was. A
  // refused open (0x6) changes nothing and expects "hello".
  std::string expected = row.truncates ? "" : "hello";
  if (row.writes) expected = row.truncates ? "X" : "Xello";
  EXPECT_EQ(files.read(at("existing")), expected);

  // The same mode on a name that does not exist shows whether it creates.
  int created = AlienFile_open(ac, at("missing").c_str(), row.mode);
  EXPECT_EQ(created >= 0, row.createsMissing);
  if (created >= 0) {
    EXPECT_EQ(AlienFile_close(ac, created), 0);
  }
  // A create refused by the mode must leave no file behind.
  EXPECT_EQ(AlienFile_exists(ac, at("missing").c_str()), row.createsMissing ? 1 : 0);
}

// ---- Descriptors ---------------------------------------------------------------------

TEST_P(AlienFileSideTest, TheNinthOpenDoublesTheTableAndGetsDescriptorEight) {
  alienContext* ac = files.ac();
  files.write(at("f"), "x");
  std::vector<int> fds;
  // The same file opened nine times gives nine separate descriptors.
  for (int i = 0; i < 9; ++i) fds.push_back(AlienFile_open(ac, at("f").c_str(), KitOpen_ReadOnly));
  EXPECT_EQ(fds, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  // The table holds 8 entries until the ninth open doubles it to 16.
  EXPECT_EQ(ac->alienFdLength, 16);
  EXPECT_EQ(AlienFile_close(ac, 3), 0);
  // Closing 3 frees that entry, and the next open takes it before any higher free entry.
  EXPECT_EQ(AlienFile_open(ac, at("f").c_str(), KitOpen_ReadOnly), 3);  // the lowest free entry
  EXPECT_EQ(AlienFile_open(ac, at("missing").c_str(), KitOpen_ReadOnly), -1);
  EXPECT_EQ(AlienFile_open(ac, at("f").c_str(), KitOpen_ReadOnly), 9);  // a failed open took nothing
}

TEST_P(AlienFileSideTest, AFolderIsNoFileToOpen) {
  // Writing folder/f makes "folder" on either side, by create_directories on the plain side or by
  // the store itself.
  files.write(at("folder/f"), "x");
  EXPECT_EQ(AlienFile_open(files.ac(), at("folder").c_str(), KitOpen_ReadOnly), -1);
}

TEST_P(AlienFileSideTest, CloseAllClosesWhatTheKitLeftOpen) {
  alienContext* ac = files.ac();
  files.write(at("f"), "abc");
  int fd = AlienFile_open(ac, at("f").c_str(), KitOpen_ReadOnly);
  ASSERT_GE(fd, 0);
  // A copy of the entry is kept, because closeAll drops the table and the handle would otherwise
  // be lost for the checks below.
  AlienFdEntry left = ac->alienFd[fd];
  AlienFile_closeAll(ac);
  // Length 0 means the table itself is released, not only its entries emptied.
  EXPECT_EQ(ac->alienFdLength, 0);
  char byte;
  if (GetParam() == Side::kSecure) {
    // A closed store handle can no longer be read.
    EXPECT_EQ(SecureFs_fileRead(left.secure, &byte, 1), -1);
  } else {
    // F_GETFD fails with EBADF on a descriptor that is no longer open.
    EXPECT_EQ(fcntl(left.fd, F_GETFD), -1);
  }
}

TEST_P(AlienFileSideTest, TruncateShortensAndExtends) {
  alienContext* ac = files.ac();
  files.write(at("f"), "0123456789");
  // Mode 0 opens an existing file for reading and writing, by the mode table.
  int fd = AlienFile_open(ac, at("f").c_str(), 0);
  ASSERT_GE(fd, 0);
  // -1 splits into low 0xffffffff and high -1, the case a negative length must be refused on.
  KitFilePosition four = positionOf(4), hundred = positionOf(100), negative = positionOf(-1);
  KitFileInfo info;
  EXPECT_EQ(AlienFile_truncate(ac, fd, &four), 0);
  EXPECT_EQ(AlienFile_fstat(ac, fd, &info), 0);
  // Only the low word is checked, since every size here is below 4 GiB.
  EXPECT_EQ(info.sizeLow, 4u);
  EXPECT_EQ(AlienFile_truncate(ac, fd, &hundred), 0);
  EXPECT_EQ(AlienFile_fstat(ac, fd, &info), 0);
  EXPECT_EQ(info.sizeLow, 100u);
  EXPECT_EQ(AlienFile_truncate(ac, fd, &negative), -1);
  EXPECT_EQ(AlienFile_close(ac, fd), 0);
  // Growing to 100 fills bytes 4 onward with zeros. The length-taking string constructor keeps the
  // NUL, which a plain literal would end at.
  EXPECT_EQ(files.read(at("f")).substr(0, 5), std::string("0123\0", 5));
}

// ---- What is no regular file ---------------------------------------------------------

// Things a path may name that could hold a kit call for ever, made where the side keeps
// its bytes: a FIFO (its open waits for the other end, its reads for a writer) and a
// device (/dev/zero never ends).
struct SpecialRow {
  // The row's name, used as the suffix of the test name.
  const char* name;
  // The special file is made at the name's place on disk, so on the secure side it sits in
  // "backing" where the store reads its bytes.
  bool fifo;  // else a link to /dev/zero
  uint32_t mode;
};

void PrintTo(const SpecialRow& row, std::ostream* out) { *out << row.name; }

// Every row is expected to be refused, whether its mode would wait for a writer, a reader, or on
// endless data.
const SpecialRow kSpecialRows[] = {
    {"FifoRead", true, KitOpen_ReadOnly},  // a document: no writer
    {"FifoPageFile", true, kWriteNew},     // a page file: no reader
    {"FifoReadWrite", true, 0},            // opens at once, then every read waits
    {"DeviceRead", false, KitOpen_ReadOnly},
    {"DevicePageFile", false, kWriteNew},
};

class AlienFileSpecialTest : public ::testing::TestWithParam<std::tuple<Side, SpecialRow>> {
 protected:
  FileLayer files;
};

// Names such as "PlainFifoRead" or "SecureDevicePageFile".
INSTANTIATE_TEST_SUITE_P(BothSides, AlienFileSpecialTest,
                         ::testing::Combine(kBothSides, ::testing::ValuesIn(kSpecialRows)),
                         sideAndRowName<SpecialRow>);

TEST_P(AlienFileSpecialTest, IsRefusedWithoutWaitingOnIt) {
  Side side = std::get<0>(GetParam());
  const SpecialRow& row = std::get<1>(GetParam());
  std::string disk = files.onDisk(side, "special");
  if (row.fifo) {
    // Owner-only permissions keep the FIFO usable by this process.
    ASSERT_EQ(mkfifo(disk.c_str(), 0600), 0);
  } else {
    std::filesystem::create_symlink("/dev/zero", disk);
  }
  std::string path = files.root(side) + "/special";
  alienContext* ac = files.ac();
  // The open runs on its own thread so a blocking open shows up as a timeout instead of hanging
  // the whole run. The lambda captures locals by reference, and these outlive the get() below.
  auto opening = std::async(std::launch::async, [&] { return AlienFile_open(ac, path.c_str(), row.mode); });
  int bothEnds = -1;
  // Without a way out, get() and the future's destructor would both wait for ever on a blocked
  // open.
  if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the open waits on the FIFO";
    // Opening the FIFO read-write and non-blocking supplies both ends at once, which releases an
    // open waiting for either a reader or a writer.
    bothEnds = open(disk.c_str(), O_RDWR | O_NONBLOCK);  // lets the waiting open through
  }
  int fd = opening.get();
  // The extra end is closed only after get(), so it stays present until the waiting open has
  // returned.
  if (bothEnds >= 0) close(bothEnds);
  EXPECT_EQ(fd, -1);
  if (fd >= 0) AlienFile_close(ac, fd);
  // A refused open must leave entry 0, the lowest and the one a first open would take, free. An
  // empty table counts as free.
  EXPECT_EQ(ac->alienFdLength > 0 ? ac->alienFd[0].type : FileDescriptor_Free, FileDescriptor_Free)
      << "a refused open takes no entry";
}

// ---- Seeks ---------------------------------------------------------------------------

struct SeekRow {
  // The suffix of the test name.
  const char* name;
  int64_t offset;
  uint32_t origin;
  // The return is the new position capped at INT32_MAX, e.g. 3 GiB answers 2147483647 while the
  // record holds 3221225472; -1 means refused.
  int32_t plainAnswer;     // the position, capped at 2147483647
  // For a refused seek this is the starting position 2, since nothing moves.
  int64_t plainPosition;   // in the record and in the file afterwards
  // Any target past 32 bits is refused with -1 and leaves the position at 2.
  int32_t secureAnswer;    // the store takes 32-bit offsets only
  int64_t securePosition;
};

void PrintTo(const SeekRow& row, std::ostream* out) { *out << row.name; }

// From a 10-byte file positioned at 2.
const SeekRow kSeekRows[] = {
    {"OneMebibyte", 1 << 20, KitSeek_Start, 1 << 20, 1 << 20, 1 << 20, 1 << 20},
    {"BackFromTheEnd", -4, KitSeek_End, 6, 6, 6, 6},
    {"OnFromHere", 5, KitSeek_Current, 7, 7, 7, 7},
    {"ThreeGibibytes", 3 * kGiB, KitSeek_Start, INT32_MAX, 3 * kGiB, -1, 2},
    {"PastFourGibibytes", 4 * kGiB + 10, KitSeek_Start, INT32_MAX, 4 * kGiB + 10, -1, 2},
    {"BeforeTheStart", -1, KitSeek_Start, -1, 2, -1, 2},
    {"UnknownOrigin", 0, 0, -1, 2, -1, 2},
};

class AlienFileSeekTest : public ::testing::TestWithParam<std::tuple<Side, SeekRow>> {
 protected:
  FileLayer files;
};

// Names such as "PlainThreeGibibytes" or "SecureUnknownOrigin".
INSTANTIATE_TEST_SUITE_P(EverySeek, AlienFileSeekTest,
                         ::testing::Combine(kBothSides, ::testing::ValuesIn(kSeekRows)),
                         sideAndRowName<SeekRow>);

TEST_P(AlienFileSeekTest, MovesAndReportsThePosition) {
  Side side = std::get<0>(GetParam());
  const SeekRow& row = std::get<1>(GetParam());
  alienContext* ac = files.ac();
  std::string path = files.root(side) + "/f";
  files.write(path, "0123456789");
  int fd = AlienFile_open(ac, path.c_str(), 0);
  ASSERT_GE(fd, 0);
  KitFilePosition two = positionOf(2);
  // The return here is the new position, 2, because it is below the cap.
  ASSERT_EQ(AlienFile_seek(ac, fd, &two, KitSeek_Start), 2);

  KitFilePosition position = positionOf(row.offset);
  int32_t answer = AlienFile_seek(ac, fd, &position, row.origin);
  bool plain = side == Side::kPlain;
  EXPECT_EQ(answer, plain ? row.plainAnswer : row.secureAnswer);
  int64_t expected = plain ? row.plainPosition : row.securePosition;
  // The position record is checked only on success; the case sets no rule for it after a refusal.
  if (answer >= 0) {
    EXPECT_EQ(offsetOf(position), expected);
  }

  // A zero seek from the current place reads the real position back, independent of the capped
  // answer and of the record the seek under test left.
  KitFilePosition here = positionOf(0);
  AlienFile_seek(ac, fd, &here, KitSeek_Current);
  EXPECT_EQ(offsetOf(here), expected);
}

TEST(AlienFilePlainTest, ReadsAndWritesPastFourGibibytesOfASparseFile) {
  FileLayer files;
  alienContext* ac = files.ac();
  std::string path = files.plainRoot() + "/sparse";
  // Create alone (0x1) also opens for reading and writing, by the mode table.
  int fd = AlienFile_open(ac, path.c_str(), KitOpen_Create);
  ASSERT_GE(fd, 0);
  KitFilePosition far = positionOf(4 * kGiB + 10);
  // The answer is capped, but the write below shows the file really sits at 4 GiB + 10.
  EXPECT_EQ(AlienFile_seek(ac, fd, &far, KitSeek_Start), INT32_MAX);
  EXPECT_EQ(AlienFile_write(ac, fd, "abc", 3), 3);

  KitFileInfo info;
  ASSERT_EQ(AlienFile_fstat(ac, fd, &info), 0);
  // Three bytes at 4 GiB + 10 end at 4 GiB + 13, so the high word is 1 and the low word 13.
  EXPECT_EQ(info.sizeHigh, 1u);
  EXPECT_EQ(info.sizeLow, 13u);

  KitFilePosition back = positionOf(-3);
  // -3 from the end of a 4 GiB + 13 file lands on 4 GiB + 10, again answering the cap.
  EXPECT_EQ(AlienFile_seek(ac, fd, &back, KitSeek_End), INT32_MAX);
  EXPECT_EQ(offsetOf(back), 4 * kGiB + 10);
  // Zeroed so STREQ finds a terminator after the three bytes read.
  char text[4] = {};
  EXPECT_EQ(AlienFile_read(ac, fd, text, 3), 3);
  EXPECT_STREQ(text, "abc");

  KitFilePosition fiveGiB = positionOf(5 * kGiB);
  // 5 GiB is 4 GiB + 1 GiB, so the size splits into high 1 and low 1073741824.
  EXPECT_EQ(AlienFile_truncate(ac, fd, &fiveGiB), 0);
  ASSERT_EQ(AlienFile_fstat(ac, fd, &info), 0);
  EXPECT_EQ(info.sizeHigh, 1u);
  EXPECT_EQ(info.sizeLow, uint32_t(kGiB));
  EXPECT_EQ(AlienFile_close(ac, fd), 0);
}

// The store takes 32-bit offsets and keeps files below 2 GiB: anything further is refused,
// never cut to its low half (4 GiB + 10 must not land at 10).
TEST(AlienFileSecureTest, RefusesOffsetsTheStoreCannotTake) {
  FileLayer files;
  alienContext* ac = files.ac();
  std::string path = files.secureRoot() + "/big";
  int fd = AlienFile_open(ac, path.c_str(), KitOpen_Create);
  ASSERT_GE(fd, 0);
  KitFilePosition far = positionOf(4 * kGiB + 10);
  EXPECT_EQ(AlienFile_seek(ac, fd, &far, KitSeek_Start), -1);
  // 2 GiB is 2147483648, one past INT32_MAX, so it is refused as well.
  KitFilePosition fourGiB = positionOf(4 * kGiB + 10), twoGiB = positionOf(2 * kGiB);
  EXPECT_EQ(AlienFile_truncate(ac, fd, &fourGiB), -1);
  EXPECT_EQ(AlienFile_truncate(ac, fd, &twoGiB), -1);

  // INT32_MAX - 1 still fits in 32 signed bits, so the seek succeeds and answers the offset
  // itself.
  KitFilePosition last = positionOf(INT32_MAX - 1);
  EXPECT_EQ(AlienFile_seek(ac, fd, &last, KitSeek_Start), INT32_MAX - 1);
  // Two bytes would end one past INT32_MAX, so the write is refused whole; one byte ends exactly
  // at INT32_MAX and is taken.
  EXPECT_EQ(AlienFile_write(ac, fd, "ab", 2), -1);
  EXPECT_EQ(AlienFile_write(ac, fd, "a", 1), 1);
  KitFileInfo info;
  ASSERT_EQ(AlienFile_fstat(ac, fd, &info), 0);
  EXPECT_EQ(info.sizeLow, uint32_t(INT32_MAX));
  EXPECT_EQ(info.sizeHigh, 0u);
  EXPECT_EQ(AlienFile_close(ac, fd), 0);
}

// ---- Paths -----------------------------------------------------------------------------

TEST_P(AlienFileSideTest, StatReportsSizeTimesAndKind) {
  alienContext* ac = files.ac();
  // The write is bracketed by the clock, so the file's times must fall between these two readings.
  time_t before = time(nullptr);
  files.write(at("folder/f"), "hello");
  time_t after = time(nullptr);

  KitFileInfo info;
  ASSERT_EQ(AlienFile_stat(ac, at("folder/f").c_str(), &info), 0);
  EXPECT_EQ(info.sizeLow, 5u);
  EXPECT_EQ(info.sizeHigh, 0u);
  EXPECT_GE(info.modified + 1, uint32_t(before));  // file times may trail the clock a little
  EXPECT_LE(info.modified, uint32_t(after));
  EXPECT_GE(info.created + 1, uint32_t(before));
  // Only checked as set, since the case makes no claim about when the file was last read.
  EXPECT_NE(info.accessed, 0u);
  // A writable regular file carries no flags at all.
  EXPECT_EQ(info.flags, 0u);

  int fd = AlienFile_open(ac, at("folder/f").c_str(), KitOpen_ReadOnly);
  KitFileInfo byDescriptor;
  // The descriptor is left open here; FileLayer's destructor closes it with closeAll.
  ASSERT_EQ(AlienFile_fstat(ac, fd, &byDescriptor), 0);
  EXPECT_EQ(byDescriptor.sizeLow, 5u);
  EXPECT_EQ(byDescriptor.modified, info.modified);

  ASSERT_EQ(AlienFile_stat(ac, at("folder").c_str(), &info), 0);
  EXPECT_EQ(info.flags, uint32_t(KitFileFlag_Directory));

  // Filling with 0xff shows whether a failed stat clears the record rather than leaving it as it
  // was.
  memset(&info, 0xff, sizeof info);
  EXPECT_EQ(AlienFile_stat(ac, at("missing").c_str(), &info), -1);
  EXPECT_EQ(info.sizeLow | info.sizeHigh | info.modified | info.flags, 0u);
}

TEST(AlienFilePlainTest, StatFlagsAFileWithoutOwnerWriteAsReadOnly) {
  FileLayer files;
  std::string path = files.plainRoot() + "/f";
  files.write(path, "x");
  // 0444 removes the owner's write bit, which alone makes the ReadOnly flag.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  KitFileInfo info;
  ASSERT_EQ(AlienFile_stat(files.ac(), path.c_str(), &info), 0);
  EXPECT_EQ(info.flags, uint32_t(KitFileFlag_ReadOnly));
}

TEST_P(AlienFileSideTest, CopyNeverOverwritesItsTarget) {
  alienContext* ac = files.ac();
  files.write(at("a"), "first");
  EXPECT_EQ(AlienFile_copy(ac, at("a").c_str(), at("b").c_str()), 0);
  EXPECT_EQ(files.read(at("b")), "first");
  files.write(at("a"), "second");
  // The target exists, so the copy is refused and b keeps "first", not "second".
  EXPECT_EQ(AlienFile_copy(ac, at("a").c_str(), at("b").c_str()), -1);
  EXPECT_EQ(files.read(at("b")), "first");
  // A missing source is refused without creating an empty target.
  EXPECT_EQ(AlienFile_copy(ac, at("missing").c_str(), at("c").c_str()), -1);
  EXPECT_EQ(AlienFile_exists(ac, at("c").c_str()), 0);
}

TEST(AlienFileTest, CopyNeverCrossesBetweenTheStoreAndTheFileSystem) {
  FileLayer files;
  alienContext* ac = files.ac();
  files.write(files.plainRoot() + "/p", "plain");
  files.write(files.secureRoot() + "/s", "secure");
  // Both directions are refused, and neither target name appears afterwards.
  EXPECT_EQ(AlienFile_copy(ac, (files.secureRoot() + "/s").c_str(), (files.plainRoot() + "/s").c_str()), -1);
  EXPECT_EQ(AlienFile_copy(ac, (files.plainRoot() + "/p").c_str(), (files.secureRoot() + "/p").c_str()), -1);
  EXPECT_EQ(AlienFile_exists(ac, (files.plainRoot() + "/s").c_str()), 0);
  EXPECT_EQ(AlienFile_exists(ac, (files.secureRoot() + "/p").c_str()), 0);
}

TEST(AlienFilePlainTest, RenameMovesAFileButNeverOverAnother) {
  FileLayer files;
  alienContext* ac = files.ac();
  std::string a = files.plainRoot() + "/a", b = files.plainRoot() + "/b", c = files.plainRoot() + "/c";
  files.write(a, "A");
  files.write(b, "B");
  // b exists, so the rename is refused and both files keep their text.
  EXPECT_EQ(AlienFile_rename(ac, a.c_str(), b.c_str()), -1);
  EXPECT_EQ(files.read(b), "B");
  EXPECT_EQ(AlienFile_rename(ac, a.c_str(), c.c_str()), 0);
  EXPECT_EQ(files.read(c), "A");
  EXPECT_EQ(AlienFile_exists(ac, a.c_str()), 0);
}

TEST(AlienFileTest, RenameTouchesNothingOfTheStore) {
  FileLayer files;
  alienContext* ac = files.ac();
  std::string secureA = files.secureRoot() + "/a", secureB = files.secureRoot() + "/b";
  std::string plain = files.plainRoot() + "/p";
  files.write(secureA, "A");
  files.write(plain, "P");
  // Renaming within the store is refused too, not only renames that cross sides.
  EXPECT_EQ(AlienFile_rename(ac, secureA.c_str(), secureB.c_str()), -1);
  EXPECT_EQ(AlienFile_rename(ac, secureA.c_str(), plain.c_str()), -1);
  EXPECT_EQ(AlienFile_rename(ac, plain.c_str(), secureB.c_str()), -1);
  EXPECT_EQ(files.read(secureA), "A");
  EXPECT_EQ(files.read(plain), "P");
  EXPECT_EQ(AlienFile_exists(ac, secureB.c_str()), 0);
}

TEST_P(AlienFileSideTest, DeleteRemovesFilesAndEmptyFolders) {
  alienContext* ac = files.ac();
  files.write(at("folder/f"), "x");
  EXPECT_EQ(AlienFile_exists(ac, at("folder").c_str()), 1);
  EXPECT_EQ(AlienFile_exists(ac, at("folder/f").c_str()), 1);
  // A folder that still holds a file is refused.
  EXPECT_EQ(AlienFile_delete(ac, at("folder").c_str()), -1);  // not empty
  EXPECT_EQ(AlienFile_delete(ac, at("folder/f").c_str()), 0);
  EXPECT_EQ(AlienFile_exists(ac, at("folder/f").c_str()), 0);
  EXPECT_EQ(AlienFile_delete(ac, at("folder").c_str()), 0);
  EXPECT_EQ(AlienFile_exists(ac, at("folder").c_str()), 0);
  // Deleting a name that no longer exists is refused.
  EXPECT_EQ(AlienFile_delete(ac, at("folder").c_str()), -1);
}

TEST(AlienFilePlainTest, MkdirMakesNestedFoldersAndRefusesAFileOfThatName) {
  FileLayer files;
  alienContext* ac = files.ac();
  std::string outer = files.plainRoot() + "/a", inner = outer + "/b";
  // The parent does not exist yet, so one call cannot make both levels.
  EXPECT_EQ(AlienFile_mkdir(ac, inner.c_str()), -1);  // one level at a time
  EXPECT_EQ(AlienFile_mkdir(ac, outer.c_str()), 0);
  EXPECT_EQ(AlienFile_mkdir(ac, inner.c_str()), 0);
  // An existing folder counts as success.
  EXPECT_EQ(AlienFile_mkdir(ac, inner.c_str()), 0);  // already there
  EXPECT_TRUE(std::filesystem::is_directory(inner));
  files.write(outer + "/file", "x");
  // A file already holding the name is refused, not turned into a folder.
  EXPECT_EQ(AlienFile_mkdir(ac, (outer + "/file").c_str()), -1);
}

TEST(AlienFileSecureTest, MkdirIsRefused) {
  FileLayer files;
  // Refused, and no folder is made in its place.
  EXPECT_EQ(AlienFile_mkdir(files.ac(), (files.secureRoot() + "/a").c_str()), -1);
  EXPECT_EQ(AlienFile_exists(files.ac(), (files.secureRoot() + "/a").c_str()), 0);
}

TEST(AlienFilePlainTest, CreatedFilesGetReadAndWriteLessTheUmask) {
  FileLayer files;
  // 027 clears group write and all of other's bits, so a file made readable and writable by all
  // (0666) lands at 0640.
  mode_t saved = umask(027);
  // Create with write-only, with read-only, and alone. Each file gets the same 0640, whatever the
  // open mode allowed.
  for (uint32_t mode : {uint32_t(KitOpen_Create | KitOpen_WriteOnly), uint32_t(KitOpen_Create | KitOpen_ReadOnly),
                        uint32_t(KitOpen_Create)}) {
    std::string path = files.plainRoot() + "/made" + std::to_string(mode);
    int fd = AlienFile_open(files.ac(), path.c_str(), mode);
    ASSERT_GE(fd, 0);
    AlienFile_close(files.ac(), fd);
    struct stat made;
    ASSERT_EQ(stat(path.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0640u) << "mode " << mode;
  }
  // Restores the process-wide mask so later cases make files as usual.
  umask(saved);
}

// ---- What stands at the name of a file written -----------------------------------------

// A link or a second name planted where a file is written, made where the side keeps its
// bytes: a write through it would reach a file outside the folder or under another name.
// That file ("precious", in a plain folder of its own) always stays as it was; a file
// written from its start is a new file that takes the name when closed, so an ordinary
// file or one with a second name gets replaced (the store, which writes in place, refuses
// the second name); a file written in place is refused when it has another name.
enum class Planted { kNothing, kOrdinaryFile, kLinkToAFile, kDanglingLink, kHardLink };

struct PlantedRow {
  // The suffix of the test name.
  const char* name;
  Planted planted;
  uint32_t mode;
  // Whether the open, and so the write, goes through on the plain side; secureWrites is the same
  // for the store.
  bool plainWrites;
  bool secureWrites;
  const char* written;  // what the name holds after a write that went through
};

void PrintTo(const PlantedRow& row, std::ostream* out) { *out << row.name; }

// No truncation, so "new" overwrites the first three bytes of "precious", giving "newcious".
constexpr uint32_t kWriteInPlace = KitOpen_Create | KitOpen_WriteOnly;

const PlantedRow kPlantedRows[] = {
    {"NewFile", Planted::kNothing, kWriteNew, true, true, "new"},
    {"OrdinaryFileReplaced", Planted::kOrdinaryFile, kWriteNew, true, true, "new"},
    {"OrdinaryFileInPlace", Planted::kOrdinaryFile, kWriteInPlace, true, true, "newcious"},
    {"LinkToAFile", Planted::kLinkToAFile, kWriteNew, false, false, ""},
    {"LinkToAFileInPlace", Planted::kLinkToAFile, kWriteInPlace, false, false, ""},
    {"DanglingLink", Planted::kDanglingLink, kWriteNew, false, false, ""},
    {"DanglingLinkInPlace", Planted::kDanglingLink, kWriteInPlace, false, false, ""},
    {"HardLink", Planted::kHardLink, kWriteNew, true, false, "new"},
    {"HardLinkInPlace", Planted::kHardLink, kWriteInPlace, false, false, ""},
};

class AlienFilePlantedTest : public ::testing::TestWithParam<std::tuple<Side, PlantedRow>> {
 protected:
  FileLayer files;
};

// Names such as "PlainHardLinkInPlace".
INSTANTIATE_TEST_SUITE_P(BothSides, AlienFilePlantedTest,
                         ::testing::Combine(kBothSides, ::testing::ValuesIn(kPlantedRows)),
                         sideAndRowName<PlantedRow>);

// Writes straight to the file system, bypassing the host, so planted files go exactly where the
// case puts them. The temporary stream is flushed and closed at the end of the statement.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST_P(AlienFilePlantedTest, AWriteReachesOnlyTheNameItself) {
  Side side = std::get<0>(GetParam());
  const PlantedRow& row = std::get<1>(GetParam());
  // A sibling of "plain" in the scratch folder, outside both roots.
  std::string elsewhere = files.plainRoot() + "/../elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::string precious = elsewhere + "/precious", missing = elsewhere + "/missing";
  writeFile(precious, "precious");
  std::string disk = files.onDisk(side, "page");
  // On the secure side "backing" may not exist yet, so the folder is made before anything is
  // planted in it.
  std::filesystem::create_directories(std::filesystem::path(disk).parent_path());
  switch (row.planted) {
    case Planted::kNothing: break;
    case Planted::kOrdinaryFile: writeFile(disk, "precious"); break;
    case Planted::kLinkToAFile: std::filesystem::create_symlink(precious, disk); break;
    case Planted::kDanglingLink: std::filesystem::create_symlink(missing, disk); break;
    case Planted::kHardLink: std::filesystem::create_hard_link(precious, disk); break;
  }
  // Kept to show that a refused write, or a replace still in progress, leaves the name's bytes as
  // they were.
  std::string before = contentsOf(disk);

  alienContext* ac = files.ac();
  bool writes = side == Side::kPlain ? row.plainWrites : row.secureWrites;
  int fd = AlienFile_open(ac, (files.root(side) + "/page").c_str(), row.mode);
  ASSERT_EQ(fd >= 0, writes);
  if (fd >= 0) {
    EXPECT_EQ(AlienFile_write(ac, fd, "new", 3), 3);
    // When replacing on the plain side, the name still shows its old bytes until close; the new
    // bytes sit elsewhere.
    if (side == Side::kPlain && row.mode == kWriteNew) {
      EXPECT_EQ(contentsOf(disk), before) << "a file being replaced is never seen half-written";
    }
    EXPECT_EQ(AlienFile_close(ac, fd), 0);
  }

  EXPECT_EQ(contentsOf(precious), "precious");
  // symlink_status counts a link as well, so nothing at all may appear at the dangling link's
  // target.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(missing)));
  if (writes) {
    EXPECT_EQ(contentsOf(disk), row.written);
    EXPECT_FALSE(std::filesystem::is_symlink(disk));
  } else {
    // A refused name stays as planted: still a symbolic link, except for the hard link, which is a
    // regular file.
    EXPECT_EQ(std::filesystem::is_symlink(disk), row.planted != Planted::kHardLink);
    EXPECT_EQ(contentsOf(disk), before);
  }
  // No temporary or second name may remain in the folder after the write or refusal.
  EXPECT_EQ(namesIn(std::filesystem::path(disk).parent_path()), std::vector<std::string>{"page"})
      << "nothing is left beside the name";
}

TEST(AlienFilePlainTest, AFileBeingReplacedThatIsNeverClosedLeavesTheNameAsItWas) {
  FileLayer files;
  std::string path = files.plainRoot() + "/page";
  files.write(path, "old");
  int fd = AlienFile_open(files.ac(), path.c_str(), kWriteNew);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(AlienFile_write(files.ac(), fd, "new", 3), 3);
  // closeAll is not a normal close, so the replacement never takes the name and its temporary file
  // is gone.
  AlienFile_closeAll(files.ac());
  EXPECT_EQ(files.read(path), "old");
  EXPECT_EQ(namesIn(files.plainRoot()), std::vector<std::string>{"page"});
}

// A page closed short takes the older page of its name with it; a whole one replaces it.
TEST_P(AlienFileSideTest, APageIsKeptOnlyWhole) {
  alienContext* ac = files.ac();
  for (bool whole : {false, true}) {
    files.write(at("page"), "older");
    int fd = AlienFile_open(ac, at("page").c_str(), kWriteNew);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(AlienFile_write(ac, fd, "new", 3), 3);
    // A page closed as not whole answers -1 and removes the older page too, leaving "<missing>"
    // and an empty folder.
    EXPECT_EQ(AlienFile_closeWhole(ac, fd, whole), whole ? 0 : -1);
    EXPECT_EQ(files.read(at("page")), whole ? "new" : "<missing>") << whole;
    // An empty name gives the folder the side's bytes live in, which is "backing" on the secure
    // side.
    EXPECT_EQ(namesIn(files.onDisk(GetParam(), "")), whole ? std::vector<std::string>{"page"}
                                                          : std::vector<std::string>{});
  }
}

// ---- The secure store's routing -------------------------------------------------------

TEST(AlienFileSecureTest, AFileWrittenThroughTheHostLivesOnlyInTheStore) {
  FileLayer files;
  std::string path = files.secureRoot() + "/page-0000.png";
  files.write(path, "PNG bytes");

  // The store is asked directly with the same path; a handle of 0 means it has no such file.
  SecureFsHandle handle = SecureFs_fileOpen(path.c_str(), SecureFs_Read);
  ASSERT_NE(handle, 0u);
  char text[32] = {};
  // The count read is 9, the length of "PNG bytes".
  EXPECT_EQ(SecureFs_fileRead(handle, text, sizeof text), 9);
  EXPECT_STREQ(text, "PNG bytes");
  EXPECT_EQ(SecureFs_fileClose(handle), 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0);  // never in the plain folder of that name
}

// Every spelling of a path in the store reaches the store, whichever call gets it.
TEST(AlienFileSecureTest, EverySpellingOfAStorePathIsRoutedToTheStore) {
  FileLayer files;
  alienContext* ac = files.ac();
  std::string cwd = std::filesystem::current_path().string();
  // A path relative to the working folder, which must reach the store just like an absolute one.
  std::string relative = std::filesystem::relative(files.secureRoot(), cwd).string();
  // A doubled slash with "./", a climb out of the plain root with "..", the relative spelling, and
  // a trailing slash.
  const std::vector<std::string> spellings = {
      files.secureRoot() + "//sub/./f",
      files.plainRoot() + "/../secure/sub/f",
      relative + "/sub/f",
      files.secureRoot() + "/sub/f/",
  };
  std::string canonical = files.secureRoot() + "/sub/f";
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    // Written through one spelling and read through the canonical one, so both must reach the same
    // store entry. FileLayer::write makes the real folder secure/sub for the ".." spelling, so
    // only the file is checked below.
    files.write(spelling, "via " + spelling);
    EXPECT_EQ(files.read(canonical), "via " + spelling);
    EXPECT_EQ(AlienFile_exists(ac, spelling.c_str()), 1);
    KitFileInfo info;
    EXPECT_EQ(AlienFile_stat(ac, spelling.c_str(), &info), 0);
    // mkdir and rename must recognise every spelling as a store path and refuse it.
    EXPECT_EQ(AlienFile_mkdir(ac, spelling.c_str()), -1);
    EXPECT_EQ(AlienFile_rename(ac, spelling.c_str(), (files.plainRoot() + "/moved").c_str()), -1);
    EXPECT_FALSE(std::filesystem::exists(canonical));
  }
  // Yet another spelling, with both "../" and a doubled slash, deletes the same entry.
  EXPECT_EQ(AlienFile_delete(ac, (files.plainRoot() + "/../secure//sub/f").c_str()), 0);
  EXPECT_EQ(AlienFile_exists(ac, canonical.c_str()), 0);
}

// ---- Directory searches -------------------------------------------------------------

TEST_P(AlienFileSideTest, ASearchFindsEveryNameThenKeepsAnsweringEnd) {
  alienContext* ac = files.ac();
  for (const char* name : {"c", "a", "b", "d/inner"}) files.write(at(name), "12345");

  AlienFileSearch* search = nullptr;
  char* name = nullptr;
  ASSERT_EQ(AlienFile_findFirst(ac, files.root(GetParam()).c_str(), &search, &name), uint32_t(KitFile_Found));
  ASSERT_NE(search, nullptr);
  std::vector<std::string> found;
  uint32_t answer = KitFile_Found;
  while (answer == KitFile_Found) {
    ASSERT_NE(name, nullptr);
    found.push_back(name);
    KitFileInfo info;
    // Size and flags are asked for together on each found name.
    ASSERT_EQ(AlienFile_findInfo(ac, search, KitFileField_Size | KitFileField_Flags, &info),
              uint32_t(KitFile_Found));
    EXPECT_EQ(info.flags, found.back() == "d" ? uint32_t(KitFileFlag_Directory) : 0u) << found.back();
    if (found.back() != "d") {
      // Only files are checked for size; a folder's size is left open.
      EXPECT_EQ(info.sizeLow, 5u);
    }
    char* current = nullptr;
    // The name handed back by findCurrent is released with findReleaseName right after use.
    EXPECT_EQ(AlienFile_findCurrent(ac, "", search, &current), uint32_t(KitFile_Found));
    EXPECT_STREQ(current, found.back().c_str());
    AlienFile_findReleaseName(ac, search, current);
    answer = AlienFile_findNext(ac, "", search, &name);
  }
  EXPECT_EQ(answer, uint32_t(KitFile_End));
  // At the end the name is cleared, and later calls keep answering End instead of failing.
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(AlienFile_findNext(ac, "", search, &name), uint32_t(KitFile_End));
  KitFileInfo info;
  // No name is current after the end, so asking for its details fails.
  EXPECT_EQ(AlienFile_findInfo(ac, search, KitFileField_Size, &info), uint32_t(KitFile_Failed));
  AlienFile_findClose(ac, search);

  if (GetParam() == Side::kSecure) {
    EXPECT_EQ(found, (std::vector<std::string>{"a", "b", "c", "d"}));  // the store's order
  } else {
    // The plain side's order is not fixed, so the names are compared as a set, with the count
    // catching any name given twice.
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), (std::set<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(found.size(), 4u);
  }
}

struct EmptySearchRow {
  const char* name;
  // Each row names its own side, so this fixture carries no side parameter.
  Side side;
  bool makeFolder;
  uint32_t answer;
  bool searchLeftOpen;
};

void PrintTo(const EmptySearchRow& row, std::ostream* out) { *out << row.name; }

// The plain side answers NothingFound for both empty and missing folders. The store tells them
// apart: End with the search left open for an empty folder, Failed for a missing one.
const EmptySearchRow kEmptySearchRows[] = {
    {"PlainEmptyFolder", Side::kPlain, true, KitFile_NothingFound, false},
    {"PlainMissingFolder", Side::kPlain, false, KitFile_NothingFound, false},
    {"SecureEmptyFolder", Side::kSecure, true, KitFile_End, true},
    {"SecureMissingFolder", Side::kSecure, false, KitFile_Failed, false},
};

class AlienFileEmptySearchTest : public ::testing::TestWithParam<EmptySearchRow> {};

INSTANTIATE_TEST_SUITE_P(EmptyAndMissing, AlienFileEmptySearchTest, ::testing::ValuesIn(kEmptySearchRows),
                         [](const ::testing::TestParamInfo<EmptySearchRow>& info) { return info.param.name; });

TEST_P(AlienFileEmptySearchTest, FindsNoName) {
  const EmptySearchRow& row = GetParam();
  FileLayer files;
  std::string folder = files.root(row.side) + "/folder";
  // The empty folder is made by writing a file and deleting it, which works on both sides; the
  // store refuses mkdir.
  if (row.makeFolder) {
    files.write(folder + "/f", "x");
    ASSERT_EQ(AlienFile_delete(files.ac(), (folder + "/f").c_str()), 0);
  }
  AlienFileSearch* search = nullptr;
  // A non-null marker that is never dereferenced, so the case sees findFirst clear the name.
  char* name = reinterpret_cast<char*>(1);
  EXPECT_EQ(AlienFile_findFirst(files.ac(), folder.c_str(), &search, &name), row.answer);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(search != nullptr, row.searchLeftOpen);
  // Only a search that was handed out is closed.
  if (search) AlienFile_findClose(files.ac(), search);
}

// ---- Kit setup and misuse ---------------------------------------------------------------

TEST(AlienFileTest, InitialiseSetsUpTheKitsFileAccess) {
  alienContext ac;
  // A marker value only compared against the recorded setup, never used as a real kit.
  ac.kit = reinterpret_cast<KitInstance*>(0x1234);
  // Counted from the current value, so setups recorded by earlier cases do not matter.
  int before = lastKitFileSetup.calls;
  AlienFile_initialise(&ac);
  EXPECT_EQ(lastKitFileSetup.calls, before + 1);
  EXPECT_EQ(lastKitFileSetup.kit, ac.kit);
  EXPECT_EQ(lastKitFileSetup.flags, 0u);
  // The setup is recorded with no flags and a limit of 50.
  EXPECT_EQ(lastKitFileSetup.limit, 50u);
}

TEST(AlienFileTest, AFreeEntryReadsWritesAndSeeksNothing) {
  FileLayer files;
  alienContext* ac = files.ac();
  std::string path = files.plainRoot() + "/f";
  files.write(path, "x");
  // After the close, fd is a free entry inside the table, unlike the out-of-range descriptors in
  // the death test below.
  int fd = AlienFile_open(ac, path.c_str(), 0);
  ASSERT_EQ(AlienFile_close(ac, fd), 0);
  char byte;
  KitFilePosition start = positionOf(0);
  KitFileInfo info;
  // Each call on a free entry answers -1 instead of stopping the process.
  EXPECT_EQ(AlienFile_read(ac, fd, &byte, 1), -1);
  EXPECT_EQ(AlienFile_write(ac, fd, "x", 1), -1);
  EXPECT_EQ(AlienFile_seek(ac, fd, &start, KitSeek_Start), -1);
  EXPECT_EQ(AlienFile_truncate(ac, fd, &start), -1);
  EXPECT_EQ(AlienFile_flush(ac, fd), -1);
  EXPECT_EQ(AlienFile_fstat(ac, fd, &info), -1);
}

TEST(AlienFileDeathTest, ADescriptorOutsideTheTableOrClosedTwiceStops) {
  // Threadsafe death tests rerun the binary for each death check, which copes with threads already
  // running in the process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the sanitizers run threads of their own
  FileLayer files;
  alienContext* ac = files.ac();
  char byte;
  KitFileInfo info;
  // A fresh context has no entry 8, so the range check must fail; the message must carry
  // "alien-file" with digits in parentheses.
  EXPECT_DEATH(AlienFile_read(ac, 8, &byte, 1),
               "alien-file\\([0-9]+\\): assertion failed: fd >= 0 && fd < alienContext->alienFdLength");
  EXPECT_DEATH(AlienFile_fstat(ac, -1, &info), "assertion failed: fd >= 0 && fd < ac->alienFdLength");
  std::string path = files.plainRoot() + "/f";
  files.write(path, "x");
  int fd = AlienFile_open(ac, path.c_str(), 0);
  ASSERT_EQ(AlienFile_close(ac, fd), 0);
  // The entry is free after the first close, so a second close stops on the type check.
  EXPECT_DEATH(AlienFile_close(ac, fd),
               "assertion failed: f->type == FileDescriptor_Secure \\|\\| f->type == FileDescriptor_Fd");
  // A null name stops the open instead of returning -1.
  EXPECT_DEATH(AlienFile_open(ac, nullptr, 0), "assertion failed: mbName != NULL");
}

}  // namespace
