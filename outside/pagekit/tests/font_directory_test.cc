// The walk of a fonts directory: fontconfig gets a tree only when the walk saw all of it,
// nothing but regular files and folders, each folder once; otherwise the regular files the
// walk saw go one by one.
#include "font_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/tests/scratch_dir.h"

namespace pagekit {
namespace {

// A folder n levels below root ("d/d/...").
std::string deepFolder(const std::string& root, int levels) {
  std::string path = root;
  for (int i = 0; i < levels; ++i) path += "/d";
  std::filesystem::create_directories(path);
  return path;
}

void writeFile(const std::string& path) { std::ofstream(path) << "not really a font"; }

struct Case {
  const char* what;
  std::function<void(const std::string& root)> make;
  bool whole;
  size_t files;  // besides top.ttf
};

class FontTreeTest : public ::testing::TestWithParam<Case> {};

TEST_P(FontTreeTest, IsWholeOnlyWhenSeenWhole) {
  platform::testing_support::ScratchDir scratch;
  const std::string root = scratch.path();
  writeFile(root + "/top.ttf");
  GetParam().make(root);
  FontTree tree;
  ASSERT_TRUE(walkFontTree(root, &tree));
  EXPECT_EQ(tree.whole, GetParam().whole);
  EXPECT_EQ(tree.files.size(), GetParam().files + 1);
  EXPECT_EQ(std::count(tree.files.begin(), tree.files.end(), root + "/top.ttf"), 1);
  for (const std::string& file : tree.files) {
    struct stat info;
    EXPECT_TRUE(stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, FontTreeTest,
    ::testing::Values(
        Case{"FilesAndFolders", [](const std::string& root) { writeFile(deepFolder(root, 2) + "/a.ttf"); }, true, 1},
        Case{"ThirtyTwoFoldersDown",
             [](const std::string& root) { writeFile(deepFolder(root, kDeepestFontFolder) + "/a.ttf"); }, true, 1},
        // The tree: a FIFO below the deepest folder the walk reads, which
        // fontconfig's own scan would open and wait on.
        Case{"AFifoThirtyThreeFoldersDown",
             [](const std::string& root) {
               std::string deep = deepFolder(root, kDeepestFontFolder + 1);
               writeFile(deepFolder(root, 1) + "/a.ttf");
               mkfifo((deep + "/waits.ttf").c_str(), 0600);
             },
             false, 1},
        Case{"AnEmptyFolderThirtyThreeFoldersDown",
             [](const std::string& root) { deepFolder(root, kDeepestFontFolder + 1); }, false, 0},
        Case{"AFifo", [](const std::string& root) { mkfifo((root + "/waits.ttf").c_str(), 0600); }, false, 0},
        Case{"ALinkBackUp",
             [](const std::string& root) {
               writeFile(deepFolder(root, 1) + "/a.ttf");
               std::filesystem::create_directory_symlink("..", root + "/d/up");
             },
             false, 1},
        Case{"ADanglingLink",
             [](const std::string& root) { std::filesystem::create_symlink(root + "/gone", root + "/gone.ttf"); },
             false, 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

// A missing directory is none, and so is one that holds more than a fonts folder does:
// the walk stops there, and the directory is left out.
TEST(FontTreeTest, AMissingOrHugeDirectoryIsRefused) {
  FontTree tree;
  EXPECT_FALSE(walkFontTree("/nonexistent/pagekit-fonts", &tree));
  EXPECT_FALSE(addFontDirectory("/nonexistent/pagekit-fonts"));

  platform::testing_support::ScratchDir scratch;
  for (int i = 0; i < kMostFontEntries; ++i) writeFile(scratch.path() + "/" + std::to_string(i) + ".ttf");
  ASSERT_TRUE(walkFontTree(scratch.path(), &tree));
  EXPECT_TRUE(tree.whole);
  writeFile(scratch.path() + "/one-more.ttf");
  EXPECT_FALSE(walkFontTree(scratch.path(), &tree));
  EXPECT_TRUE(tree.files.empty());
  EXPECT_FALSE(walkFontTree("/", &tree));
}

}  // namespace
}  // namespace pagekit
