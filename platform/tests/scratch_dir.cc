/*
 * Manages a per-test scratch folder and disk images. The constructor makes a unique folder under
 * $TMPDIR, or /tmp when it is unset or empty, and the destructor removes it with everything
 * inside. writeFile and symlink create missing parent folders first, and makeImage makes a
 * zero-filled file of a given size, optionally piping a script to sfdisk.
 */
#include "platform/tests/scratch_dir.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace platform {
namespace testing_support {

ScratchDir::ScratchDir() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/platform-test-XXXXXX";
  // mkdtemp replaces the XXXXXX in the buffer in place, so pattern then holds the created path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::writeFile(const std::string& relative, const std::string& text) const {
  std::filesystem::path full = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary);
  out << text;
  // The stream check after writing catches both a failed open and a failed write.
  if (!out) throw std::runtime_error("cannot write " + full.string());
}

void ScratchDir::symlink(const std::string& target, const std::string& relative) const {
  std::filesystem::path full = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(full.parent_path());
  std::filesystem::create_symlink(target, full);
}

std::string ScratchDir::makeImage(const std::string& relative, long long size, const std::string& script) const {
  std::string full = path_ + "/" + relative;
  { std::ofstream create(full, std::ios::binary | std::ios::trunc); }
  // truncate grows the file to size bytes of zeros.
  if (::truncate(full.c_str(), size) != 0) return "";
  if (script.empty()) return full;
  // sfdisk reads the script from standard input; the path is single-quoted for the shell, and all
  // output is discarded.
  std::string command = "sfdisk -q '" + full + "' >/dev/null 2>&1";
  FILE* pipe = popen(command.c_str(), "w");
  if (!pipe) return "";
  fputs(script.c_str(), pipe);
  // pclose yields the command's status, so any nonzero status from sfdisk gives "".
  return pclose(pipe) == 0 ? full : "";
}

}  // namespace testing_support
}  // namespace platform
