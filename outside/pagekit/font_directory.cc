#include "font_directory.h"

#include <fontconfig/fontconfig.h>

#include <mutex>
#include <set>

namespace pagekit {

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
  if (!FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(directory.c_str()))) return false;
  added.insert(directory);
  return true;
}

}  // namespace pagekit
