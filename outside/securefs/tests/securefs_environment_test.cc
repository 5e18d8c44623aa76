// The store's root from SECUREFS_ROOT, with the backing folder left to its default: the
// root with ".store" appended. CTest sets the variable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "securefs.h"

TEST(SecureFsEnvironment, TheRootComesFromTheEnvironmentAndTheBytesGoBesideIt) {
  const char* root = getenv("SECUREFS_ROOT");
  ASSERT_NE(root, nullptr);
  std::string backing = std::string(root) + ".store";
  std::filesystem::remove_all(backing);

  std::string path = std::string(root) + "/page-0000.png";
  EXPECT_EQ(SecureFs_isSecurePath(path.c_str()), 1);
  EXPECT_EQ(SecureFs_isSecurePath("/elsewhere/page-0000.png"), 0);
  SecureFsHandle file = SecureFs_fileOpen(path.c_str(), SecureFs_Write | SecureFs_Create);
  ASSERT_NE(file, 0u);
  EXPECT_EQ(SecureFs_fileWrite(file, "png", 3), 3);
  EXPECT_EQ(SecureFs_fileClose(file), 0);
  EXPECT_EQ(std::filesystem::file_size(backing + "/page-0000.png"), 3u);
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::remove_all(backing);
}
