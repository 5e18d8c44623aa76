/*
 * Resolves a backup destination into open directory descriptors and identity stamps, then creates
 * files and inspects folders only through those descriptors. resolve canonicalises the path, opens
 * it as a directory without following a final link (making it with mode 0700 once, if asked), and
 * records errno on failure. openLogFolder opens or makes the log subfolder relative to the held
 * folder descriptor rather than by path. makeFileAnew and holdsRegionFiles each take such a folder
 * descriptor.
 */
#include "tabrix/store/backuptarget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

#include "tabrix/store/bdbobjtable.h"

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A negative descriptor becomes null with no system call, so errno is untouched and folder and
// logFolder test empty after a failed open.
std::shared_ptr<platform::Descriptor> keep(int fd) {
  return fd < 0 ? nullptr : std::make_shared<platform::Descriptor>(fd);
}

}  // namespace

BackupTarget BackupTarget::resolve(const QString& target, bool create) {
  BackupTarget resolved;
  resolved.commanded = target;
  // An empty target leaves only commanded set; with no folder, openLogFolder then returns false.
  if (target.isEmpty()) return resolved;
  resolved.path = BDBObjTable::canonicalDirectory(target);
  const QByteArray path = QFile::encodeName(resolved.path);
  int fd = ::open(path.constData(), kFolderFlags);
  // The folder is made only when the open failed with ENOENT and create is set; if mkdir fails, fd
  // stays negative and errno is mkdir's.
  if (fd < 0 && errno == ENOENT && create && ::mkdir(path.constData(), 0700) == 0) {
    fd = ::open(path.constData(), kFolderFlags);
  }
  resolved.folder = keep(fd);
  if (fd < 0) {
    // Still the errno of the failed open or mkdir, because keep made no call for a negative fd.
    resolved.openError = errno;
    return resolved;
  }
  resolved.stamp = DirectoryStamp::at(fd, ".");
  // When the target is itself named like the log folder, its parent is stamped as well, reached
  // through ".." of the held descriptor.
  if (QDir(resolved.path).dirName() == kLogFolderName) resolved.enclosing = DirectoryStamp::at(fd, "..");
  return resolved;
}

bool BackupTarget::openLogFolder(bool create) {
  // Once open, the log folder is kept and never reopened.
  if (logFolder) return true;
  if (!folder) return false;
  int fd = ::openat(folder->get(), kLogFolderName, kFolderFlags);
  if (fd < 0 && errno == ENOENT && create) {
    // EEXIST counts as success, since the name may have been made by someone else meanwhile; the
    // reopen below then decides.
    if (::mkdirat(folder->get(), kLogFolderName, 0777) == 0 || errno == EEXIST) {
      fd = ::openat(folder->get(), kLogFolderName, kFolderFlags);
    }
  }
  if (fd < 0) {
    // O_DIRECTORY makes a link there fail as no folder (ENOTDIR), not as a link.
    struct stat st;
    // Set only on failure, so a caller can tell a link at the name from a name that is missing or
    // not a directory.
    logIsLink = ::fstatat(folder->get(), kLogFolderName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    return false;
  }
  logIsLink = false;
  logFolder = keep(fd);
  logStamp = DirectoryStamp::at(fd, ".");
  return true;
}

std::vector<DirectoryStamp> BackupTarget::folders() const {
  std::vector<DirectoryStamp> known;
  // The target's stamp comes first, then the log folder's; each stamp not marked known is dropped.
  for (const DirectoryStamp& stamp : {this->stamp, logStamp}) {
    if (stamp.known) known.push_back(stamp);
  }
  return known;
}

// Returns a new descriptor or -1 with errno set; a name containing '/' is refused with EPERM, so
// the file can only be made directly inside folder.
int makeFileAnew(int folder, const char* name, mode_t mode) {
  if (std::strchr(name, '/') != nullptr) {
    errno = EPERM;
    return -1;
  }
  struct stat st;
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) {
      errno = ELOOP;
      return -1;
    }
    if (!S_ISREG(st.st_mode)) {
      errno = EEXIST;
      return -1;
    }
    // Whatever stands at the name by now goes, itself: a link put there is not followed.
    if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) return -1;
  } else if (errno != ENOENT) {
    return -1;
  }
  // Anything put at the name since fails the open rather than receive the file.
  return ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

// Reports whether folder holds a Berkeley DB region file, meaning any entry starting with "__db.".
bool holdsRegionFiles(int folder) {
  // Opens "." afresh because fdopendir takes over the descriptor it is given and closedir closes
  // it; the caller's folder descriptor stays open.
  int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, "__db.", 5) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}
