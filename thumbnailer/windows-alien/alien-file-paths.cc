// The kit's file callbacks on paths: stat, mkdir, rename, copy, delete and exists, each
// sent to the secure store or to the file system by the one routing of alien-file-route.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "securefs.h"
#include "thumbnailer/assertion.h"
#include "thumbnailer/kit/document-kit.h"
#include "thumbnailer/windows-alien/alien-file-route.h"

namespace fs = std::filesystem;

namespace {

// rename(2) replaces an existing target; the kit's rename, like _wrename, refuses it.
int renameWithoutReplacing(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without RENAME_NOREPLACE: look first.
  struct stat target;
  if (lstat(to, &target) == 0 || errno != ENOENT) return -1;
  return rename(from, to) == 0 ? 0 : -1;
}

// Copies a regular file to a target that must not exist yet, as CopyFileW does when told
// to fail on an existing target; a copy that fails half-way leaves no target behind.
int copyRuntime(const char* from, const char* to) {
  std::error_code error;
  if (!fs::is_regular_file(from, error)) return -1;
  if (fs::copy_file(from, to, fs::copy_options::none, error)) return 0;  // O_EXCL on the target
  if (error != std::errc::file_exists) fs::remove(to, error);
  return -1;
}

}  // namespace

int AlienFile_stat(alienContext* /*ac*/, const char* path, KitFileInfo* info) {
  if (!info) return -1;
  std::optional<AlienPath> route = routeAlienPath(path);
  if (!route) {
    *info = KitFileInfo();
    return -1;
  }
  return route->secure ? secureFileInfo(route->path, info)
                       : runtimeFileInfo(AT_FDCWD, route->path.c_str(), 0, info);
}

int AlienFile_mkdir(alienContext* /*ac*/, const char* path) {
  std::optional<AlienPath> route = routeAlienPath(path);
  if (!route || route->secure) return -1;  // the store makes its folders itself
  if (mkdir(route->path.c_str(), 0777) == 0) return 0;
  // A folder that is there already counts as made; a file of that name doesn't.
  struct stat existing;
  return errno == EEXIST && stat(route->path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode) ? 0 : -1;
}

int AlienFile_rename(alienContext* /*ac*/, const char* from, const char* to) {
  std::optional<AlienPath> source = routeAlienPath(from);
  std::optional<AlienPath> target = routeAlienPath(to);
  // Nothing is renamed into, out of or inside the store.
  if (!source || !target || source->secure || target->secure) return -1;
  return renameWithoutReplacing(source->path.c_str(), target->path.c_str());
}

int AlienFile_copy(alienContext* /*ac*/, const char* from, const char* to) {
  std::optional<AlienPath> source = routeAlienPath(from);
  std::optional<AlienPath> target = routeAlienPath(to);
  // A copy never crosses between the store and the file system.
  if (!source || !target || source->secure != target->secure) return -1;
  if (source->secure) return SecureFs_fileCopy(source->path.c_str(), target->path.c_str()) == 0 ? 0 : -1;
  return copyRuntime(source->path.c_str(), target->path.c_str());
}

int AlienFile_delete(alienContext* /*ac*/, const char* path) {
  std::optional<AlienPath> route = routeAlienPath(path);
  if (!route) return -1;
  if (route->secure) return SecureFs_fileDelete(route->path.c_str()) == 0 ? 0 : -1;
  if (unlink(route->path.c_str()) == 0) return 0;
  return rmdir(route->path.c_str()) == 0 ? 0 : -1;
}

int AlienFile_exists(alienContext* /*ac*/, const char* path) {
  THUMB_ASSERT(path != NULL);
  std::optional<AlienPath> route = routeAlienPath(path);
  if (!route) return 0;
  if (route->secure) return SecureFs_fileExists(route->path.c_str()) == 1 ? 1 : 0;
  return access(route->path.c_str(), F_OK) == 0 ? 1 : 0;
}
