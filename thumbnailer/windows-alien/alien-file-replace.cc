#include "thumbnailer/windows-alien/alien-file-replace.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr int kAttempts = 100;
constexpr size_t kLongestStem = 200;  // leaves room for the suffix within NAME_MAX
constexpr size_t kSuffixDigits = 16;

ReplacementHooks& hooks() {
  static ReplacementHooks installed;
  return installed;
}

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

// What the temporary names of name begin with; kSuffixDigits hex digits follow.
std::string temporaryStem(const std::string& name) { return "." + name.substr(0, kLongestStem) + "."; }

std::string freshTemporary(const std::string& stem) {
  char digits[kSuffixDigits + 1];
  snprintf(digits, sizeof digits, "%08x%08x", arc4random(), arc4random());
  return stem + digits;
}

bool isTemporary(const char* entry, const std::string& stem) {
  return strncmp(entry, stem.c_str(), stem.size()) == 0 && strlen(entry) == stem.size() + kSuffixDigits &&
         strspn(entry + stem.size(), "0123456789abcdef") == kSuffixDigits;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether name in folder is still the file open as fd.
bool stillNamed(int folder, const char* name, int fd) {
  struct stat named, held;
  return fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 && sameFile(named, held);
}

// Marks the file open as fd as its writer's: the kernel drops the lock with the writer's
// last descriptor, however the writer ends. false when another holds it (one about to
// remove it as stale); a file system without locks marks nothing, and nothing there is
// ever taken for stale.
bool markLive(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

// Removes the temporary when no writer holds it; a FIFO or a device of that name is never
// opened. Only the lock's holder removes it, and only while the name is still the file it
// locked: a writer keeps its lock until its temporary has taken the name.
void removeIfStale(int folder, const char* temporary) {
  struct stat named;
  if (fstatat(folder, temporary, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return;
  int fd = openat(folder, temporary, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(folder, temporary, fd)) unlinkat(folder, temporary, 0);
  close(fd);
}

// Removes the temporaries of name that writers which died (or an earlier version, which
// never locked them) left in the folder.
void removeStaleTemporaries(int folder, const std::string& name) {
  int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* entries = fdopendir(listing);
  if (!entries) {
    close(listing);
    return;
  }
  std::string stem = temporaryStem(name);
  std::vector<std::string> found;
  while (struct dirent* entry = readdir(entries)) {
    if (isTemporary(entry->d_name, stem)) found.push_back(entry->d_name);
  }
  closedir(entries);
  for (const std::string& temporary : found) removeIfStale(folder, temporary.c_str());
}

// A new file of an unguessable name beside name, marked live; O_EXCL makes it ours alone,
// whatever another process planted at the names it tries. A sweep that took it for a dead
// writer's before it was marked has it gone: another name is tried.
int createNamed(int folder, const std::string& name, int access, std::string* temporary) {
  std::string stem = temporaryStem(name);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string candidate = freshTemporary(stem);
    int fd = openat(folder, candidate.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return -1;
    if (fd < 0) continue;
    if (markLive(fd) && stillNamed(folder, candidate.c_str(), fd)) {
      *temporary = std::move(candidate);
      return fd;
    }
    close(fd);
  }
  return -1;
}

// The new file: without a name where the file system allows, marked live before it ever
// gets one.
int createReplacement(int folder, const std::string& name, int access, std::string* temporary) {
  if (hooks().unnamedFiles) {
    int fd = openat(folder, ".", O_TMPFILE | access | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (markLive(fd)) return fd;
      close(fd);
      return -1;
    }
    // EOPNOTSUPP: a file system without unnamed files; EISDIR: a kernel without them.
    if (errno != EOPNOTSUPP && errno != EISDIR) return -1;
  }
  return createNamed(folder, name, access, temporary);
}

// Gives the unnamed file open as fd the name in folder; fails with EEXIST when the name
// holds anything. Through the descriptor's entry in /proc, which any process may link;
// AT_EMPTY_PATH, which needs CAP_DAC_READ_SEARCH before Linux 6.10, where /proc is missing.
int linkUnnamed(int fd, int folder, const char* name) {
  char entry[32];
  snprintf(entry, sizeof entry, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, entry, folder, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return -1;
  return linkat(fd, "", folder, name, AT_EMPTY_PATH);
}

// Puts the new file open as fd in the name's place. A file named from the start is
// renamed over it. An unnamed one is linked at the name when that is free; else it takes
// a temporary name to be renamed from, there being no call that links over a name.
bool place(int fd, FileReplacement* replacement) {
  int folder = replacement->folder;
  if (replacement->temporary.empty()) {
    if (linkUnnamed(fd, folder, replacement->name.c_str()) == 0) return true;
    if (errno != EEXIST) return false;
    std::string stem = temporaryStem(replacement->name);
    for (int attempt = 0; attempt < kAttempts && replacement->temporary.empty(); ++attempt) {
      std::string candidate = freshTemporary(stem);
      if (linkUnnamed(fd, folder, candidate.c_str()) == 0) {
        replacement->temporary = std::move(candidate);
      } else if (errno != EEXIST) {
        return false;
      }
    }
    if (replacement->temporary.empty()) return false;
  }
  if (hooks().beforeRename) hooks().beforeRename();
  // The rename puts the new file in place of whatever the name holds by then, a link
  // included, and follows nothing.
  return renameat(folder, replacement->temporary.c_str(), folder, replacement->name.c_str()) == 0;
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
  if (mayReplace(made.folder, made.name, flags)) {
    removeStaleTemporaries(made.folder, made.name);
    fd = createReplacement(made.folder, made.name, flags & O_ACCMODE, &made.temporary);
  }
  if (fd < 0) {
    forget(&made);
    return -1;
  }
  *replacement = std::move(made);
  return fd;
}

int finishReplacement(int fd, FileReplacement* replacement, IfNotPlaced ifNotPlaced) {
  // A second descriptor keeps the file, and the lock that marks its temporary name live,
  // past the close of the first, whose answer (what a write-back lost) decides.
  int kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  bool closed = close(fd) == 0;
  bool placed = kept >= 0 && closed && replacement->whole && place(kept, replacement);
  if (!placed) {
    if (!replacement->temporary.empty()) unlinkat(replacement->folder, replacement->temporary.c_str(), 0);
    if (ifNotPlaced == IfNotPlaced::kRemoveName) unlinkat(replacement->folder, replacement->name.c_str(), 0);
  }
  if (kept >= 0) close(kept);
  forget(replacement);
  return placed ? 0 : -1;
}

void abandonReplacement(int fd, FileReplacement* replacement) {
  if (!replacement->temporary.empty()) unlinkat(replacement->folder, replacement->temporary.c_str(), 0);
  close(fd);
  forget(replacement);
}

void setReplacementHooks(ReplacementHooks replacement) { hooks() = std::move(replacement); }
