// What a test finds on disk: a folder's names and a file's bytes.
#pragma once

#include <string>
#include <vector>

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder);

// A file's bytes, or "<missing>" when it can't be read.
std::string contentsOf(const std::string& path);
