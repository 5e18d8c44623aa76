#include "font_directory.h"

#include <fontconfig/fontconfig.h>
#include <pthread.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace pagekit {

namespace {

// How deep the scan follows folders.
constexpr int kDeepest = 32;

enum class Tree { kFilesAndFolders, kMore, kUnreadable };

// A folder as the file system knows it, whatever path reached it.
using FolderId = std::pair<dev_t, ino_t>;

// The regular files of the tree under directory, as fontconfig would scan it (following
// links), and whether it holds anything else too (or could not be read whole). Each
// folder is read once: links that lead back to a folder seen (two links to "." would
// double the paths at every level) are not followed again, and such a tree counts as
// holding more, since fontconfig's own scan would go round the loop.
Tree scanTree(const std::string& directory, std::vector<std::string>* files) {
  std::error_code error;
  fs::recursive_directory_iterator entry(
      directory, fs::directory_options::follow_directory_symlink | fs::directory_options::skip_permission_denied,
      error);
  struct stat info;
  if (error || stat(directory.c_str(), &info) != 0) return Tree::kUnreadable;
  std::set<FolderId> seen = {{info.st_dev, info.st_ino}};
  Tree tree = Tree::kFilesAndFolders;
  for (fs::recursive_directory_iterator end; !error && entry != end; entry.increment(error)) {
    if (stat(entry->path().c_str(), &info) != 0) {
      tree = Tree::kMore;  // a dangling link, or one gone since the folder was read, ends the scan
      break;
    }
    if (S_ISDIR(info.st_mode)) {
      if (!seen.insert({info.st_dev, info.st_ino}).second) {
        entry.disable_recursion_pending();
        tree = Tree::kMore;
      } else if (entry.depth() >= kDeepest) {
        entry.disable_recursion_pending();
      }
    } else if (S_ISREG(info.st_mode)) {
      files->push_back(entry->path().string());
    } else {
      tree = Tree::kMore;
    }
  }
  return error ? Tree::kMore : tree;
}

// Adds the directory to config: whole, which fontconfig caches, when it holds nothing but
// regular files and folders, each reached once; else its regular files one by one. False
// when it can't be read at all.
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

// What went into fontconfig, guarded by addingMutex, which is held while a directory is
// added. All made as the library loads, never on a first call that a fork could catch
// half done.
std::mutex addingMutex;
FcConfig* config = nullptr;  // the configuration the directories went into, referenced
std::set<std::string> added;

// Callers add a directory without holding anything of their own (the Python module lets
// other threads run meanwhile), so another thread may fork during it: the fork waits for
// the directory being added, and the child finds the mutex free and fontconfig's
// configuration whole.
const bool heldAcrossForks =
    pthread_atfork([] { addingMutex.lock(); }, [] { addingMutex.unlock(); }, [] { addingMutex.unlock(); }) == 0;

}  // namespace

bool addFontDirectory(const std::string& directory) {
  if (directory.empty()) return false;
  std::lock_guard<std::mutex> lock(addingMutex);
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
