// Test helpers: a scratch folder removed after the test, files written into it, and disk
// images partitioned by sfdisk.
#pragma once

#include <string>

namespace platform {
namespace testing_support {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }

  // Writes text to the relative path, creating the folders on the way.
  void writeFile(const std::string& relative, const std::string& text) const;

  // A symbolic link at the relative path, creating the folders on the way.
  void symlink(const std::string& target, const std::string& relative) const;

  // Creates an image of size bytes at the relative path and runs "sfdisk" with script on
  // it (an empty script leaves it blank). Returns the full path, or "" when sfdisk failed.
  std::string makeImage(const std::string& relative, long long size, const std::string& script) const;

 private:
  std::string path_;
};

}  // namespace testing_support
}  // namespace platform
