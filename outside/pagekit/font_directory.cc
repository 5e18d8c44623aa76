#include "font_directory.h"

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace pagekit {

namespace {

// A folder as the file system knows it, whatever path reached it.
using FolderId = std::pair<dev_t, ino_t>;

}  // namespace

bool walkFontTree(const std::string& directory, FontTree* tree) {
  tree->whole = false;
  tree->files.clear();
  std::error_code error;
  fs::recursive_directory_iterator entry(
      directory, fs::directory_options::follow_directory_symlink | fs::directory_options::skip_permission_denied,
      error);
  struct stat info;
  if (error || stat(directory.c_str(), &info) != 0) return false;
  std::set<FolderId> seen = {{info.st_dev, info.st_ino}};
  bool whole = true;
  int entries = 0;
  for (fs::recursive_directory_iterator end; !error && entry != end; entry.increment(error)) {
    if (++entries > kMostFontEntries) {
      tree->files.clear();
      return false;
    }
    if (stat(entry->path().c_str(), &info) != 0) {
      whole = false;  // a dangling link, or an entry gone since its folder was read
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      // A folder seen already is not read again, nor one the walk doesn't go into: either
      // way fontconfig's own scan would go where the walk didn't.
      if (!seen.insert({info.st_dev, info.st_ino}).second || entry.depth() >= kDeepestFontFolder) {
        entry.disable_recursion_pending();
        whole = false;
      }
    } else if (S_ISREG(info.st_mode)) {
      tree->files.push_back(entry->path().string());
    } else {
      whole = false;
    }
  }
  tree->whole = whole && !error;
  return true;
}

bool addFontDirectory(const std::string& directory) {
  FontTree tree;
  if (directory.empty() || !walkFontTree(directory, &tree)) return false;
  FcConfig* config = FcConfigGetCurrent();
  if (!config) return false;
  if (tree.whole) return FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(directory.c_str()));
  for (const std::string& file : tree.files) {
    FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()));
  }
  return true;
}

}  // namespace pagekit
