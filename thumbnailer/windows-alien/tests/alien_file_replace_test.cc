// Files written from their start, and what is left of them when their writer dies or their
// write fails: a writer killed before its file took the name, a temporary still named when
// its writer died, a live writer beside a later one, and a page that failed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "folder_contents.h"
#include "platform/tests/scratch_dir.h"
#include "thumbnailer/alien-context.h"

namespace {

using platform::testing_support::ScratchDir;

constexpr uint32_t kWriteNew = KitOpen_Create | KitOpen_Truncate | KitOpen_WriteOnly;

// A document context and a plain folder "out" holding the page "page-0000.png".
class PageFolder {
 public:
  PageFolder() { std::filesystem::create_directories(folder()); }
  ~PageFolder() { AlienFile_closeAll(&context_); }

  alienContext* ac() { return &context_; }
  std::string folder() const { return scratch_.path() + "/out"; }
  std::string page() const { return folder() + "/page-0000.png"; }

  // Writes the page whole through the host: the answer of its close.
  int write(const std::string& text) {
    int fd = AlienFile_open(ac(), page().c_str(), kWriteNew);
    if (fd < 0) return -1;
    AlienFile_write(ac(), fd, text.data(), uint32_t(text.size()));
    return AlienFile_close(ac(), fd);
  }

 private:
  ScratchDir scratch_;
  alienContext context_;
};

// Runs work in a child process, which calls reached() at a point of its work and waits
// there until the parent kills it (SIGKILL); answers once the child is gone, false when it
// never reached the point.
bool killAtPoint(const std::function<void(const std::function<void()>& reached)>& work) {
  int toParent[2];
  if (pipe(toParent) != 0) return false;
  pid_t child = fork();
  if (child == 0) {
    close(toParent[0]);
    work([&] {
      char point = 'p';
      if (write(toParent[1], &point, 1) == 1) {
        for (;;) pause();
      }
    });
    _exit(1);
  }
  close(toParent[1]);
  char point;
  bool reached = child > 0 && read(toParent[0], &point, 1) == 1;
  close(toParent[0]);
  if (child > 0) {
    kill(child, SIGKILL);
    int status;
    waitpid(child, &status, 0);
  }
  return reached;
}

// Sets the replacement's hooks for a test's life, in a child forked meanwhile too.
class HooksInstalled {
 public:
  explicit HooksInstalled(ReplacementHooks hooks) { setReplacementHooks(std::move(hooks)); }
  ~HooksInstalled() { setReplacementHooks(ReplacementHooks()); }
};

bool isTemporaryOfThePage(const std::string& name) {
  const std::string stem = ".page-0000.png.";
  return name.size() == stem.size() + 16 && name.compare(0, stem.size(), stem) == 0 &&
         name.find_first_not_of("0123456789abcdef", stem.size()) == std::string::npos;
}

// Where a writer of the page is killed: with its bytes written, or with its file named
// for the rename that puts it in the page's place.
enum class KillPoint { kWhileWriting, kBeforeRename };

struct KilledRow {
  const char* name;
  bool unnamedFiles;  // false: as on a file system without unnamed files
  KillPoint point;
  bool leavesTemporary;
};

void PrintTo(const KilledRow& row, std::ostream* out) { *out << row.name; }

const KilledRow kKilledRows[] = {
    {"UnnamedWhileWriting", true, KillPoint::kWhileWriting, false},
    {"UnnamedBeforeRename", true, KillPoint::kBeforeRename, true},
    {"NamedWhileWriting", false, KillPoint::kWhileWriting, true},
};

class KilledWriterTest : public ::testing::TestWithParam<KilledRow> {};

INSTANTIATE_TEST_SUITE_P(Points, KilledWriterTest, ::testing::ValuesIn(kKilledRows),
                         [](const ::testing::TestParamInfo<KilledRow>& info) { return std::string(info.param.name); });

// The page keeps its old bytes; a file without a name dies with its writer, and a named
// one is gone with the next write of the page.
TEST_P(KilledWriterTest, LeavesThePageAsItWasAndNothingPastTheNextWrite) {
  const KilledRow& row = GetParam();
  HooksInstalled mode(ReplacementHooks{row.unnamedFiles, nullptr});
  PageFolder out;
  ASSERT_EQ(out.write("old"), 0);
  ASSERT_TRUE(killAtPoint([&](const std::function<void()>& reached) {
    if (row.point == KillPoint::kBeforeRename) setReplacementHooks(ReplacementHooks{row.unnamedFiles, reached});
    int fd = AlienFile_open(out.ac(), out.page().c_str(), kWriteNew);
    if (fd < 0 || AlienFile_write(out.ac(), fd, "new", 3) != 3) return;
    if (row.point == KillPoint::kWhileWriting) reached();
    AlienFile_close(out.ac(), fd);
  }));

  std::vector<std::string> left = namesIn(out.folder());
  EXPECT_EQ(contentsOf(out.page()), "old");
  ASSERT_EQ(left.size(), row.leavesTemporary ? 2u : 1u);
  if (row.leavesTemporary) {
    EXPECT_TRUE(isTemporaryOfThePage(left[0])) << left[0];
  }

  EXPECT_EQ(out.write("newer"), 0);
  EXPECT_EQ(namesIn(out.folder()), std::vector<std::string>{"page-0000.png"});
  EXPECT_EQ(contentsOf(out.page()), "newer");
}

class LiveWriterTest : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(UnnamedFiles, LiveWriterTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Unnamed" : "Named");
                         });

// A second writer of the page, while the first's file has its temporary name, takes it
// for no dead writer's: both writes go through, the later rename last.
TEST_P(LiveWriterTest, KeepsItsTemporaryWhenAnotherWriterOfThePageOpens) {
  PageFolder out;
  ASSERT_EQ(out.write("old"), 0);
  int second = -1;
  int secondClosed = 1;
  HooksInstalled hooks(ReplacementHooks{GetParam(), [&] {
                                          if (second >= 0) return;
                                          second = AlienFile_open(out.ac(), out.page().c_str(), kWriteNew);
                                          if (second < 0) return;
                                          AlienFile_write(out.ac(), second, "second", 6);
                                          secondClosed = AlienFile_close(out.ac(), second);
                                        }});
  EXPECT_EQ(out.write("first"), 0);
  EXPECT_GE(second, 0);
  EXPECT_EQ(secondClosed, 0);
  EXPECT_EQ(namesIn(out.folder()), std::vector<std::string>{"page-0000.png"});
  EXPECT_EQ(contentsOf(out.page()), "first");
}

// The page goes from the folder it was written in, even when that folder has been moved
// and another put in its place by the time the write fails.
TEST(FileReplacementTest, AFailedPageIsRemovedFromTheFolderItWasOpenedIn) {
  PageFolder out;
  ASSERT_EQ(out.write("old"), 0);
  int fd = AlienFile_open(out.ac(), out.page().c_str(), kWriteNew);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(AlienFile_write(out.ac(), fd, "ne", 2), 2);
  std::string moved = out.folder() + ".moved";
  std::filesystem::rename(out.folder(), moved);
  std::filesystem::create_directory(out.folder());
  std::ofstream(out.page(), std::ios::binary) << "another";

  EXPECT_EQ(AlienFile_closeWhole(out.ac(), fd, false), -1);
  EXPECT_EQ(contentsOf(out.page()), "another");
  EXPECT_EQ(namesIn(moved), std::vector<std::string>{});
}

}  // namespace
