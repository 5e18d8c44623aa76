// The descriptors of the process's epoll instances, for tests that take a completion
// port's instance away (as a stray dup2 elsewhere in the process would).
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

inline std::vector<int> epollDescriptors() {
  std::vector<int> found;
  DIR* dir = opendir("/proc/self/fd");
  for (dirent* entry; dir != nullptr && (entry = readdir(dir)) != nullptr;) {
    char target[64];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t length = readlink(link.c_str(), target, sizeof target);
    if (length > 0 && std::string(target, length) == "anon_inode:[eventpoll]") found.push_back(atoi(entry->d_name));
  }
  if (dir != nullptr) closedir(dir);
  return found;
}
