// The securefs functions over SecureStore: each maps its claimed path to the backing
// folder and does there what it says with POSIX calls.
#include "securefs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "secure_store.h"

namespace fs = std::filesystem;
using securefs::OpenFile;
using securefs::SecureStore;

namespace {

// The descriptor flags of an open mode, or -1 for a mode that is refused.
int openFlags(uint32_t mode) {
  int flags;
  switch (mode & (SecureFs_Read | SecureFs_Write | SecureFs_ReadWrite)) {
    case SecureFs_Read: flags = O_RDONLY; break;
    case SecureFs_Write: flags = O_WRONLY; break;
    case SecureFs_ReadWrite: flags = O_RDWR; break;
    default: return -1;
  }
  if (mode & ~uint32_t(0x1f)) return -1;
  if (mode & SecureFs_Truncate) {
    if (flags == O_RDONLY) return -1;  // Linux would empty a file opened for reading only
    flags |= O_TRUNC;
  }
  if (mode & SecureFs_Create) flags |= O_CREAT;
  return flags | O_CLOEXEC;
}

bool makeParentFolders(const std::string& backing) {
  std::error_code error;
  fs::create_directories(fs::path(backing).parent_path(), error);
  return !error;
}

// The position of the file after a seek, or -1 when it would leave 0 to INT32_MAX.
off_t seekTarget(int fd, int32_t offset, uint32_t origin) {
  off_t base;
  struct stat info;
  switch (origin) {
    case SecureFs_SeekStart: base = 0; break;
    case SecureFs_SeekCurrent: base = lseek(fd, 0, SEEK_CUR); break;
    case SecureFs_SeekEnd: base = fstat(fd, &info) == 0 ? info.st_size : -1; break;
    default: return -1;
  }
  if (base < 0) return -1;
  off_t target = base + offset;
  return target < 0 || target > INT32_MAX ? -1 : target;
}

}  // namespace

int SecureFs_configure(const char* root, const char* backing) {
  return SecureStore::instance().configure(root, backing) ? 0 : -1;
}

int SecureFs_isSecurePath(const char* path) {
  return SecureStore::instance().backingPath(path) ? 1 : 0;
}

SecureFsHandle SecureFs_fileOpen(const char* path, uint32_t mode) {
  std::optional<std::string> backing = SecureStore::instance().backingPath(path);
  int flags = openFlags(mode);
  if (!backing || flags < 0) return 0;
  if ((flags & O_CREAT) && !makeParentFolders(*backing)) return 0;
  // Only a regular file: the open doesn't wait on a FIFO, and the kind is checked on the
  // descriptor before it is made blocking, so nothing of the backing folder can hang a call.
  // A file opened for writing is the store's own name alone: a link there is refused, and
  // so is a file with other names, before truncation can empty it.
  bool writes = (flags & O_ACCMODE) != O_RDONLY;
  int fd = open(backing->c_str(), (flags & ~O_TRUNC) | O_NONBLOCK | (writes ? O_NOFOLLOW : 0), 0600);
  if (fd < 0) return 0;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (writes && info.st_nlink != 1) ||
      ((flags & O_TRUNC) && ftruncate(fd, 0) != 0) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return 0;
  }
  return SecureStore::instance().addFile(fd);
}

int SecureFs_fileClose(SecureFsHandle file) {
  return SecureStore::instance().removeFile(file) ? 0 : -1;
}

int32_t SecureFs_fileRead(SecureFsHandle handle, void* buffer, uint32_t count) {
  std::shared_ptr<OpenFile> file = SecureStore::instance().file(handle);
  if (!file || (!buffer && count)) return -1;
  ssize_t done;
  do {
    done = read(file->fd, buffer, std::min<uint32_t>(count, INT32_MAX));
  } while (done < 0 && errno == EINTR);
  return done < 0 ? -1 : static_cast<int32_t>(done);
}

int32_t SecureFs_fileWrite(SecureFsHandle handle, const void* buffer, uint32_t count) {
  std::shared_ptr<OpenFile> file = SecureStore::instance().file(handle);
  if (!file || (!buffer && count)) return -1;
  off_t position = lseek(file->fd, 0, SEEK_CUR);
  if (position < 0 || position + off_t(count) > INT32_MAX) return -1;
  const char* bytes = static_cast<const char*>(buffer);
  uint32_t written = 0;
  while (written < count) {
    ssize_t done = write(file->fd, bytes + written, count - written);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return written ? static_cast<int32_t>(written) : -1;
    written += static_cast<uint32_t>(done);
  }
  return static_cast<int32_t>(written);
}

int SecureFs_fileFlush(SecureFsHandle handle) {
  std::shared_ptr<OpenFile> file = SecureStore::instance().file(handle);
  return file && fsync(file->fd) == 0 ? 0 : -1;
}

int32_t SecureFs_fileSeek(SecureFsHandle handle, int32_t offset, uint32_t origin) {
  std::shared_ptr<OpenFile> file = SecureStore::instance().file(handle);
  if (!file) return -1;
  off_t target = seekTarget(file->fd, offset, origin);
  if (target < 0 || lseek(file->fd, target, SEEK_SET) != target) return -1;
  return static_cast<int32_t>(target);
}

int SecureFs_fileTruncate(SecureFsHandle handle, uint32_t length) {
  std::shared_ptr<OpenFile> file = SecureStore::instance().file(handle);
  if (!file || length > INT32_MAX) return -1;
  return ftruncate(file->fd, length) == 0 ? 0 : -1;
}

int SecureFs_getDirectoryListing(const char* path, char*** names, uint32_t* count) {
  std::optional<std::string> backing = SecureStore::instance().backingPath(path);
  if (!backing || !names || !count) return -1;
  std::vector<std::string> found;
  std::error_code error;
  for (fs::directory_iterator entry(*backing, error), end; !error && entry != end;
       entry.increment(error)) {
    found.push_back(entry->path().filename().string());
  }
  if (error) return -1;
  std::sort(found.begin(), found.end());
  char** list = static_cast<char**>(calloc(found.size() + 1, sizeof(char*)));
  if (!list) return -1;
  for (size_t i = 0; i < found.size(); ++i) {
    list[i] = strdup(found[i].c_str());
    if (!list[i]) {
      for (size_t j = 0; j < i; ++j) free(list[j]);
      free(list);
      return -1;
    }
  }
  *names = list;
  *count = static_cast<uint32_t>(found.size());
  return 0;
}

int SecureFs_getFileProperties(const char* path, uint32_t* size, uint32_t* modified,
                               uint32_t* accessed, uint32_t* created, uint32_t* flags) {
  std::optional<std::string> backing = SecureStore::instance().backingPath(path);
  struct stat info;
  if (!backing || !size || !modified || !accessed || !created || !flags ||
      stat(backing->c_str(), &info) != 0) {
    return -1;
  }
  *size = static_cast<uint32_t>(info.st_size);
  *modified = static_cast<uint32_t>(info.st_mtime);
  *accessed = static_cast<uint32_t>(info.st_atime);
  *created = static_cast<uint32_t>(info.st_ctime);
  *flags = S_ISDIR(info.st_mode) ? SecureFs_FlagDirectory : 0;
  return 0;
}

int SecureFs_fileCopy(const char* from, const char* to) {
  std::optional<std::string> source = SecureStore::instance().backingPath(from);
  std::optional<std::string> target = SecureStore::instance().backingPath(to);
  std::error_code error;
  if (!source || !target || !fs::is_regular_file(*source, error) || !makeParentFolders(*target)) {
    return -1;
  }
  // Without overwrite the target is opened with O_EXCL: an existing file is never touched.
  if (fs::copy_file(*source, *target, fs::copy_options::none, error)) return 0;
  // A copy that failed half-way leaves nothing behind; an existing target stays as it was.
  if (error != std::errc::file_exists) fs::remove(*target, error);
  return -1;
}

int SecureFs_fileDelete(const char* path) {
  std::optional<std::string> backing = SecureStore::instance().backingPath(path);
  if (!backing || SecureStore::instance().isRoot(path)) return -1;
  if (unlink(backing->c_str()) == 0) return 0;
  return rmdir(backing->c_str()) == 0 ? 0 : -1;
}

int SecureFs_fileExists(const char* path) {
  std::optional<std::string> backing = SecureStore::instance().backingPath(path);
  return backing && access(backing->c_str(), F_OK) == 0 ? 1 : 0;
}
