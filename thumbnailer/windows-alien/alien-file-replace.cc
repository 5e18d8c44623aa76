#include "thumbnailer/windows-alien/alien-file-replace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kAttempts = 100;
constexpr size_t kLongestStem = 200;  // leaves room for the suffix within NAME_MAX

// Whether name may get a new file: a regular file that these flags could open (so a file
// the caller may not write stays refused, as it would be emptied), or nothing when they
// may create one.
bool mayReplace(int folder, const std::string& name, int flags) {
  struct stat info;
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT && (flags & O_CREAT);
  if (!S_ISREG(info.st_mode)) return false;
  int wanted = (flags & O_ACCMODE) == O_RDWR ? R_OK | W_OK : W_OK;
  return faccessat(folder, name.c_str(), wanted, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

// A new file of an unguessable name beside name; O_EXCL makes it ours alone, whatever
// another process planted at the names it tries.
int createBeside(int folder, const std::string& name, int access, std::string* temporary) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    char suffix[24];
    snprintf(suffix, sizeof suffix, ".%08x%08x", arc4random(), arc4random());
    std::string candidate = "." + name.substr(0, kLongestStem) + suffix;
    int fd = openat(folder, candidate.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *temporary = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void forget(FileReplacement* replacement) {
  close(replacement->folder);
  *replacement = FileReplacement();
}

}  // namespace

int openReplacement(const std::string& path, int flags, FileReplacement* replacement) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return -1;
  std::string folderPath = slash == 0 ? "/" : path.substr(0, slash);
  FileReplacement made;
  made.name = path.substr(slash + 1);
  made.folder = open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (made.folder < 0) return -1;
  int fd = -1;
  if (mayReplace(made.folder, made.name, flags)) fd = createBeside(made.folder, made.name, flags & O_ACCMODE, &made.temporary);
  if (fd < 0) {
    forget(&made);
    return -1;
  }
  *replacement = std::move(made);
  return fd;
}

int finishReplacement(int fd, FileReplacement* replacement) {
  bool closed = close(fd) == 0;
  // The rename puts the new file in place of whatever the name holds by then, a link
  // included, and follows nothing.
  bool placed = closed && replacement->whole &&
                renameat(replacement->folder, replacement->temporary.c_str(), replacement->folder,
                         replacement->name.c_str()) == 0;
  if (!placed) unlinkat(replacement->folder, replacement->temporary.c_str(), 0);
  forget(replacement);
  return placed ? 0 : -1;
}

void abandonReplacement(int fd, FileReplacement* replacement) {
  close(fd);
  unlinkat(replacement->folder, replacement->temporary.c_str(), 0);
  forget(replacement);
}
