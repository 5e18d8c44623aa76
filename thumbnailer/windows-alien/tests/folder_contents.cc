/*
 * Reads what tests find on disk: a folder's entry names, sorted so comparisons don't depend on
 * directory order, and a file's whole contents read in binary.
 */
#include "folder_contents.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  // std::filesystem::directory_iterator throws filesystem_error when the folder is missing or
  // unreadable.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<missing>";
}
