// The secure store stand-in: which paths it claims, where it keeps their bytes, its
// 2 GiB limit, its handles and its listings, and many threads at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/scratch_dir.h"
#include "securefs.h"

namespace {

using platform::testing_support::ScratchDir;

// Each test gets its own scratch folder holding a root and, beside it, a backing folder. The
// constructor points the store at both and expects 0. The destructor calls configure with two
// nulls, which ClaimsNothingWithoutARoot shows leaves no root claimed, so one test's root is not
// claimed in the next test.
class SecureFsTest : public ::testing::Test {
 protected:
  SecureFsTest() {
    std::filesystem::create_directories(root());
    EXPECT_EQ(SecureFs_configure(root().c_str(), backing().c_str()), 0);
  }
  ~SecureFsTest() override { SecureFs_configure(nullptr, nullptr); }

  std::string root() const { return scratch.path() + "/root"; }
  std::string backing() const { return scratch.path() + "/backing"; }
  std::string at(const std::string& name) const { return root() + "/" + name; }

  // Create plus Truncate means writing a name that already exists replaces its bytes. The write
  // must report every byte of text before the close is checked. The ASSERT_NE leaves only this
  // helper, not the test that called it.
  void write(const std::string& name, const std::string& text) {
    SecureFsHandle file = SecureFs_fileOpen(at(name).c_str(), SecureFs_Write | SecureFs_Create | SecureFs_Truncate);
    ASSERT_NE(file, 0u) << name;
    EXPECT_EQ(SecureFs_fileWrite(file, text.data(), uint32_t(text.size())), int32_t(text.size()));
    EXPECT_EQ(SecureFs_fileClose(file), 0);
  }

  ScratchDir scratch;
};

// One claim case: a path spelling in which the first 'R' becomes the fixture's root path, and
// whether SecureFs_isSecurePath should answer 1 for it.
struct ClaimRow {
  const char* spelling;  // "R" stands for the root
  bool claimed;
};

// gtest uses this to print the spelling when a parameterised case fails, instead of raw struct
// bytes.
void PrintTo(const ClaimRow& row, std::ostream* out) { *out << '"' << row.spelling << '"'; }

// "R/../root/a" comes back under the root because the root's last component is "root".
// "R/a/../../x" and "R/.." climb out of it. "Rx/a" only shares a name prefix with the root.
// "relative/R" becomes a relative path that ends in the absolute root, so it is not claimed.
const ClaimRow kClaimRows[] = {
    {"R", true},           {"R/", true},          {"R/a/b", true},          {"R//a/./b/", true},
    {"R/a/../b", true},    {"R/../root/a", true}, {"R/a/../../x", false},   {"R/..", false},
    {"Rx/a", false},       {"relative/R", false}, {"", false},
};

class SecureFsClaimTest : public SecureFsTest, public ::testing::WithParamInterface<ClaimRow> {};

INSTANTIATE_TEST_SUITE_P(Spellings, SecureFsClaimTest, ::testing::ValuesIn(kClaimRows));

TEST_P(SecureFsClaimTest, ClaimsExactlyThePathsAtOrUnderItsRoot) {
  std::string spelling = GetParam().spelling;
  size_t r = spelling.find('R');
  if (r != std::string::npos) spelling.replace(r, 1, root());
  EXPECT_EQ(SecureFs_isSecurePath(spelling.c_str()), GetParam().claimed ? 1 : 0) << spelling;
}

// With no root configured, a path is not claimed and opening it returns handle 0. A relative root
// is refused with -1 and claims nothing afterwards.
TEST_F(SecureFsTest, ClaimsNothingWithoutARoot) {
  EXPECT_EQ(SecureFs_configure(nullptr, nullptr), 0);
  EXPECT_EQ(SecureFs_isSecurePath(at("a").c_str()), 0);
  EXPECT_EQ(SecureFs_fileOpen(at("a").c_str(), SecureFs_Write | SecureFs_Create), 0u);
  EXPECT_EQ(SecureFs_configure("relative/root", nullptr), -1);
  EXPECT_EQ(SecureFs_isSecurePath("relative/root/a"), 0);
}

// The bytes land under backing at the same relative path, and nothing is created under the root.
// Even so, fileExists answers 1 for the file, for its implied folder and for the root itself, and
// 0 for an unknown name.
TEST_F(SecureFsTest, KeepsTheBytesInTheBackingFolderOnly) {
  write("folder/page.png", "bytes");
  EXPECT_EQ(std::filesystem::file_size(backing() + "/folder/page.png"), 5u);
  EXPECT_FALSE(std::filesystem::exists(at("folder")));
  EXPECT_EQ(SecureFs_fileExists(at("folder/page.png").c_str()), 1);
  EXPECT_EQ(SecureFs_fileExists(at("folder").c_str()), 1);
  EXPECT_EQ(SecureFs_fileExists(root().c_str()), 1);
  EXPECT_EQ(SecureFs_fileExists(at("nothing").c_str()), 0);
}

// Refused modes: 0, Read together with Write, Read together with Truncate, and ReadWrite with the
// extra bit 32. A folder or a missing file cannot be opened even with a plain Read.
TEST_F(SecureFsTest, RefusesBadModesAndFolders) {
  write("folder/f", "x");
  for (uint32_t mode : {0u, uint32_t(SecureFs_Read | SecureFs_Write), uint32_t(SecureFs_Read | SecureFs_Truncate),
                        uint32_t(SecureFs_ReadWrite | 32)}) {
    EXPECT_EQ(SecureFs_fileOpen(at("folder/f").c_str(), mode), 0u) << mode;
  }
  EXPECT_EQ(SecureFs_fileOpen(at("folder").c_str(), SecureFs_Read), 0u);
  EXPECT_EQ(SecureFs_fileOpen(at("missing").c_str(), SecureFs_Read), 0u);
}

// Trace: 10 bytes are written, so SeekEnd -4 gives 6 and +2 from there gives 8. A further -9 would
// give -1, so the seek fails and the position stays at 8. INT32_MAX from the end overflows and is
// refused. INT32_MAX from the start is accepted, but one more byte written there would pass the
// limit. A truncate to 2^31 is refused, while a truncate to 4 is accepted.
TEST_F(SecureFsTest, KeepsFilesBelowTwoGibibytes) {
  SecureFsHandle file = SecureFs_fileOpen(at("f").c_str(), SecureFs_ReadWrite | SecureFs_Create);
  ASSERT_NE(file, 0u);
  EXPECT_EQ(SecureFs_fileWrite(file, "0123456789", 10), 10);
  EXPECT_EQ(SecureFs_fileSeek(file, -4, SecureFs_SeekEnd), 6);
  EXPECT_EQ(SecureFs_fileSeek(file, 2, SecureFs_SeekCurrent), 8);
  EXPECT_EQ(SecureFs_fileSeek(file, -9, SecureFs_SeekCurrent), -1);  // before the start
  EXPECT_EQ(SecureFs_fileSeek(file, 0, SecureFs_SeekCurrent), 8);    // unchanged
  EXPECT_EQ(SecureFs_fileSeek(file, INT32_MAX, SecureFs_SeekEnd), -1);
  EXPECT_EQ(SecureFs_fileSeek(file, INT32_MAX, SecureFs_SeekStart), INT32_MAX);
  EXPECT_EQ(SecureFs_fileWrite(file, "x", 1), -1);
  EXPECT_EQ(SecureFs_fileTruncate(file, uint32_t(INT32_MAX) + 1), -1);
  EXPECT_EQ(SecureFs_fileTruncate(file, 4), 0);
  EXPECT_EQ(SecureFs_fileSeek(file, 0, 0), -1);  // no such origin
  EXPECT_EQ(SecureFs_fileFlush(file), 0);
  EXPECT_EQ(SecureFs_fileClose(file), 0);

  // After the truncate the file reports size 4 and flags 0; the root reports only the directory
  // flag.
  uint32_t size, modified, accessed, created, flags;
  ASSERT_EQ(SecureFs_getFileProperties(at("f").c_str(), &size, &modified, &accessed, &created, &flags), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(flags, 0u);
  ASSERT_EQ(SecureFs_getFileProperties(root().c_str(), &size, &modified, &accessed, &created, &flags), 0);
  EXPECT_EQ(flags, uint32_t(SecureFs_FlagDirectory));
}

// Once a handle is closed, both a read and a second close return -1, and the next open is given a
// different handle value.
TEST_F(SecureFsTest, AClosedHandleIsRefusedAndNeverReused) {
  write("f", "abc");
  SecureFsHandle first = SecureFs_fileOpen(at("f").c_str(), SecureFs_Read);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(SecureFs_fileClose(first), 0);
  char byte;
  EXPECT_EQ(SecureFs_fileRead(first, &byte, 1), -1);
  EXPECT_EQ(SecureFs_fileClose(first), -1);
  SecureFsHandle second = SecureFs_fileOpen(at("f").c_str(), SecureFs_Read);
  EXPECT_NE(second, first);
  EXPECT_EQ(SecureFs_fileClose(second), 0);
}

// Byte order puts uppercase "C" before the lowercase names, and "sub" is listed once for the
// folder that holds sub/x. The caller frees every name and then the array itself with free.
TEST_F(SecureFsTest, ListsAFolderInByteOrder) {
  for (const char* name : {"b", "a", "C", "sub/x"}) write(name, "x");
  char** names = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(SecureFs_getDirectoryListing(root().c_str(), &names, &count), 0);
  std::vector<std::string> listed(names, names + count);
  EXPECT_EQ(listed, (std::vector<std::string>{"C", "a", "b", "sub"}));
  for (uint32_t i = 0; i < count; ++i) free(names[i]);
  free(names);
  EXPECT_NE(SecureFs_getDirectoryListing(at("missing").c_str(), &names, &count), 0);
}

// A copy never overwrites: b keeps its 5 bytes. Copying to sub/c creates the folder sub. Copying
// to a path outside the root fails and leaves nothing there. sub can only be deleted once c is
// gone, and the root can never be deleted.
TEST_F(SecureFsTest, CopiesAndDeletesWithinTheStore) {
  write("a", "first");
  write("b", "other");
  EXPECT_EQ(SecureFs_fileCopy(at("a").c_str(), at("b").c_str()), -1);  // never over a file
  EXPECT_EQ(std::filesystem::file_size(backing() + "/b"), 5u);
  EXPECT_EQ(SecureFs_fileCopy(at("a").c_str(), at("sub/c").c_str()), 0);
  EXPECT_EQ(std::filesystem::file_size(backing() + "/sub/c"), 5u);
  EXPECT_EQ(SecureFs_fileCopy(at("a").c_str(), (scratch.path() + "/outside").c_str()), -1);
  EXPECT_FALSE(std::filesystem::exists(scratch.path() + "/outside"));

  EXPECT_EQ(SecureFs_fileDelete(at("sub").c_str()), -1);  // not empty
  EXPECT_EQ(SecureFs_fileDelete(at("sub/c").c_str()), 0);
  EXPECT_EQ(SecureFs_fileDelete(at("sub").c_str()), 0);
  EXPECT_EQ(SecureFs_fileDelete(root().c_str()), -1);
  EXPECT_EQ(SecureFs_fileExists(at("sub").c_str()), 0);
}

// Threads write, read back and list their own files at once; ThreadSanitizer watches.
TEST_F(SecureFsTest, ManyThreadsUseTheStoreAtOnce) {
  // Each thread works in its own folder t<n> and counts failures in its own slot, so no two
  // threads write the same counter.
  constexpr int kThreads = 8, kRounds = 40;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &failures] {
      for (int round = 0; round < kRounds; ++round) {
        std::string path = at("t" + std::to_string(t) + "/" + std::to_string(round));
        std::string text = path + " text";
        SecureFsHandle file = SecureFs_fileOpen(path.c_str(), SecureFs_ReadWrite | SecureFs_Create);
        char back[512] = {};
        // The && chain stops at the first step that fails, so a failed open is never written, read
        // or closed.
        bool good = file && SecureFs_fileWrite(file, text.data(), uint32_t(text.size())) == int32_t(text.size()) &&
                    SecureFs_fileSeek(file, 0, SecureFs_SeekStart) == 0 &&
                    SecureFs_fileRead(file, back, sizeof back) == int32_t(text.size()) && text == back &&
                    SecureFs_fileClose(file) == 0;
        char** names = nullptr;
        uint32_t count = 0;
        // Every thread lists the shared root while the others are creating folders in it.
        good = good && SecureFs_getDirectoryListing(root().c_str(), &names, &count) == 0;
        for (uint32_t i = 0; i < count; ++i) free(names[i]);
        free(names);
        if (!good) failures[t]++;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Comparing the whole vector means a failure report shows which thread failed and how many
  // rounds it lost.
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

}  // namespace
