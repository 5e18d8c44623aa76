#include "font_directory.h"

#include <fontconfig/fontconfig.h>

#include <mutex>
#include <set>

namespace pagekit {

bool addFontDirectory(const std::string& directory) {
  static std::mutex mutex;
  static std::set<std::string> added;
  if (directory.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex);
  if (added.count(directory)) return true;
  if (!FcConfigAppFontAddDir(nullptr, reinterpret_cast<const FcChar8*>(directory.c_str()))) return false;
  added.insert(directory);
  return true;
}

}  // namespace pagekit
