#include "font_directory.h"

#include <fontconfig/fontconfig.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace pagekit {

namespace {

// How deep the scan follows folders (and links to folders, which may loop).
constexpr int kDeepest = 32;

enum class Tree { kFilesAndFolders, kMore, kUnreadable };

// The regular files of the tree under directory, as fontconfig would scan it (following
// links), and whether it holds anything else too (or could not be read whole).
Tree scanTree(const std::string& directory, std::vector<std::string>* files) {
  std::error_code error;
  fs::recursive_directory_iterator entry(
      directory, fs::directory_options::follow_directory_symlink | fs::directory_options::skip_permission_denied,
      error);
  if (error) return Tree::kUnreadable;
  Tree tree = Tree::kFilesAndFolders;
  for (fs::recursive_directory_iterator end; !error && entry != end; entry.increment(error)) {
    fs::file_status status = entry->status(error);
    if (error) break;
    if (fs::is_directory(status)) {
      if (entry.depth() >= kDeepest) entry.disable_recursion_pending();
    } else if (fs::is_regular_file(status)) {
      files->push_back(entry->path().string());
    } else {
      tree = Tree::kMore;
    }
  }
  return error ? Tree::kMore : tree;
}

// Adds the directory to config: whole, which fontconfig caches, when it holds nothing but
// regular files and folders; else its regular files one by one. False when it can't be
// read at all.
bool addToConfig(FcConfig* config, const std::string& directory) {
  std::vector<std::string> files;
  switch (scanTree(directory, &files)) {
    case Tree::kUnreadable:
      return false;
    case Tree::kFilesAndFolders:
      return FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(directory.c_str()));
    case Tree::kMore:
      break;
  }
  for (const std::string& file : files) {
    FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()));
  }
  return true;
}

}  // namespace

bool addFontDirectory(const std::string& directory) {
  static std::mutex mutex;
  static FcConfig* config = nullptr;  // the configuration the directories went into, referenced
  static std::set<std::string> added;
  if (directory.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex);
  // Other code of the process may have had fontconfig reload its configuration, and the new
  // one holds no application fonts. The reference keeps the old one from being freed, so
  // that a new configuration never shows up at the old one's address.
  FcConfig* current = FcConfigReference(nullptr);
  if (!current) return false;
  if (current == config) {
    FcConfigDestroy(current);
  } else {
    if (config) FcConfigDestroy(config);
    config = current;
    added.clear();
  }
  if (added.count(directory)) return true;
  if (!addToConfig(config, directory)) return false;
  added.insert(directory);
  return true;
}

}  // namespace pagekit
