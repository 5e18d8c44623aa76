// The kit's file callbacks on descriptors: the per-document table, open, close, read,
// write, flush, seek, truncate and fstat, each going to the side its entry was opened on.
#include "thumbnailer/windows-alien/alien-file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <new>

#include "securefs.h"
#include "thumbnailer/alien-context.h"
#include "thumbnailer/assertion.h"
#include "thumbnailer/windows-alien/alien-file-replace.h"
#include "thumbnailer/windows-alien/alien-file-route.h"

namespace {

constexpr int32_t kFirstTableLength = 8;

// The lowest free entry, making the table (8 entries) or doubling it when there is none;
// -1 when it can't grow.
int allocFdSlot(alienContext* ac) {
  for (int32_t i = 0; i < ac->alienFdLength; ++i) {
    if (ac->alienFd[i].type == FileDescriptor_Free) return i;
  }
  if (ac->alienFdLength > INT32_MAX / 2) return -1;
  int32_t length = ac->alienFdLength ? ac->alienFdLength * 2 : kFirstTableLength;
  AlienFdEntry* grown = new (std::nothrow) AlienFdEntry[length];
  if (!grown) return -1;
  for (int32_t i = 0; i < ac->alienFdLength; ++i) grown[i] = std::move(ac->alienFd[i]);
  int first = ac->alienFdLength;
  ac->alienFd.reset(grown);
  ac->alienFdLength = length;
  return first;
}

void freeEntry(AlienFdEntry* f) { *f = AlienFdEntry(); }

int64_t offsetOf(const KitFilePosition& position) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(position.high)) << 32) |
                              position.low);
}

KitFilePosition positionOf(int64_t offset) {
  return KitFilePosition{static_cast<uint32_t>(offset), static_cast<int32_t>(offset >> 32)};
}

// Reads once, as _read does for a file: a short count means the end of the file.
int32_t readRuntime(int fd, void* buffer, uint32_t count) {
  ssize_t done;
  do {
    done = read(fd, buffer, count > INT32_MAX ? INT32_MAX : count);
  } while (done < 0 && errno == EINTR);
  return done < 0 ? -1 : static_cast<int32_t>(done);
}

// Writes everything, as _write does for a file; a write that stops early answers what it
// wrote, one that wrote nothing -1.
int32_t writeRuntime(int fd, const void* buffer, uint32_t count) {
  if (count > INT32_MAX) count = INT32_MAX;
  const char* bytes = static_cast<const char*>(buffer);
  uint32_t written = 0;
  while (written < count) {
    ssize_t done = write(fd, bytes + written, count - written);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return written ? static_cast<int32_t>(written) : -1;
    written += static_cast<uint32_t>(done);
  }
  return static_cast<int32_t>(written);
}

// Opens a regular file and nothing else. A FIFO, a device, a socket or a terminal could
// block the open or every read for ever, or never end: the open doesn't wait (a FIFO
// without its other end fails at once), the kind is checked on the descriptor itself, and
// only then is the descriptor made blocking. Created files get 0666 less the umask,
// whatever the access mode. A file written in place is written only under its own name:
// a link there is refused, and so is a file that has other names too. (A write from the
// start never comes here: see alien-file-replace.h.)
int openRegularFile(const char* path, int flags) {
  bool writes = (flags & O_ACCMODE) != O_RDONLY;
  int fd = open(path, flags | O_CLOEXEC | O_NONBLOCK | (writes ? O_NOFOLLOW : 0), 0666);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (writes && info.st_nlink != 1) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int whenceOf(uint32_t origin) {
  switch (origin) {
    case KitSeek_Start: return SEEK_SET;
    case KitSeek_Current: return SEEK_CUR;
    case KitSeek_End: return SEEK_END;
    default: return -1;
  }
}

}  // namespace

void AlienFile_initialise(alienContext* ac) {
  THUMB_ASSERT(ac != NULL);
  KitFile_setup(ac->kit, 0, 50);
}

void AlienFile_finalise(alienContext* /*ac*/) {}

int AlienFile_open(alienContext* ac, const char* mbName, uint32_t mode) {
  THUMB_ASSERT(ac != NULL);
  THUMB_ASSERT(mbName != NULL);
  std::optional<AlienPath> route = routeAlienPath(mbName);
  std::optional<AlienOpenMode> openMode = alienOpenMode(mode);
  if (!route || !openMode) return -1;
  int index = allocFdSlot(ac);
  if (index < 0) return -1;

  AlienFdEntry opened;
  opened.path = route->path;
  if (route->secure) {
    opened.type = FileDescriptor_Secure;
    opened.secure = SecureFs_fileOpen(route->path.c_str(), openMode->storeMode);
    if (!opened.secure) return -1;
  } else {
    opened.type = FileDescriptor_Fd;
    opened.fd = (openMode->flags & O_TRUNC)
                    ? openReplacement(route->path, openMode->flags & ~O_TRUNC, &opened.replacement)
                    : openRegularFile(route->path.c_str(), openMode->flags);
    if (opened.fd < 0) return -1;
  }
  ac->alienFd[index] = std::move(opened);
  return index;
}

int AlienFile_close(alienContext* alienContext, int fd) {
  THUMB_ASSERT(alienContext != NULL);
  THUMB_ASSERT(fd >= 0 && fd < alienContext->alienFdLength);
  AlienFdEntry* f = &alienContext->alienFd[fd];
  THUMB_ASSERT(f->type == FileDescriptor_Secure || f->type == FileDescriptor_Fd);
  if (f->type == FileDescriptor_Secure) {
    if (SecureFs_fileClose(f->secure) != 0) return -1;  // the store keeps it open
    freeEntry(f);
    return 0;
  }
  // Linux releases a descriptor even when close fails, and may hand its number out at
  // once: the entry goes either way, so no later close can reach another file.
  int closed = f->replacement.folder >= 0 ? finishReplacement(f->fd, &f->replacement, IfNotPlaced::kKeepName)
                                          : close(f->fd);
  freeEntry(f);
  return closed == 0 ? 0 : -1;
}

int AlienFile_closeWhole(alienContext* ac, int fd, bool whole) {
  THUMB_ASSERT(ac != NULL);
  THUMB_ASSERT(fd >= 0 && fd < ac->alienFdLength);
  AlienFdEntry* f = &ac->alienFd[fd];
  if (f->type == FileDescriptor_Secure) {
    // The store holds no folder open: what isn't kept goes by the store's path.
    std::string path = f->path;
    bool closed = AlienFile_close(ac, fd) == 0;
    if (whole && closed) return 0;
    SecureFs_fileDelete(path.c_str());
    return -1;
  }
  THUMB_ASSERT(f->type == FileDescriptor_Fd && f->replacement.folder >= 0);
  if (!whole) f->replacement.whole = false;
  // Removed from the folder the page was opened in, whatever its path names by now.
  int kept = finishReplacement(f->fd, &f->replacement, IfNotPlaced::kRemoveName);
  freeEntry(f);
  return kept;
}

int32_t AlienFile_read(alienContext* alienContext, int fd, void* buffer, uint32_t count) {
  THUMB_ASSERT(alienContext != NULL);
  THUMB_ASSERT(fd >= 0 && fd < alienContext->alienFdLength);
  const AlienFdEntry& f = alienContext->alienFd[fd];
  if (!buffer && count) return -1;
  switch (f.type) {
    case FileDescriptor_Secure: return SecureFs_fileRead(f.secure, buffer, count);
    case FileDescriptor_Fd: return readRuntime(f.fd, buffer, count);
    default: return -1;
  }
}

int32_t AlienFile_write(alienContext* alienContext, int fd, const void* buffer, uint32_t count) {
  THUMB_ASSERT(alienContext != NULL);
  THUMB_ASSERT(fd >= 0 && fd < alienContext->alienFdLength);
  AlienFdEntry& f = alienContext->alienFd[fd];
  if (!buffer && count) return -1;
  switch (f.type) {
    case FileDescriptor_Secure: return SecureFs_fileWrite(f.secure, buffer, count);
    case FileDescriptor_Fd: {
      int32_t written = writeRuntime(f.fd, buffer, count);
      // A file being replaced that missed bytes never takes its name.
      if (written < 0 || static_cast<uint32_t>(written) != count) f.replacement.whole = false;
      return written;
    }
    default: return -1;
  }
}

int AlienFile_flush(alienContext* alienContext, int fd) {
  THUMB_ASSERT(alienContext != NULL);
  THUMB_ASSERT(fd >= 0 && fd < alienContext->alienFdLength);
  const AlienFdEntry& f = alienContext->alienFd[fd];
  switch (f.type) {
    case FileDescriptor_Secure: return SecureFs_fileFlush(f.secure) == 0 ? 0 : -1;
    case FileDescriptor_Fd: return fsync(f.fd) == 0 ? 0 : -1;
    default: return -1;
  }
}

int32_t AlienFile_seek(alienContext* alienContext, int fd, KitFilePosition* position, uint32_t origin) {
  THUMB_ASSERT(alienContext != NULL);
  THUMB_ASSERT(fd >= 0 && fd < alienContext->alienFdLength);
  const AlienFdEntry& f = alienContext->alienFd[fd];
  if (!position) return -1;
  int64_t offset = offsetOf(*position);
  if (f.type == FileDescriptor_Secure) {
    // The store takes a 32-bit offset: a longer one is refused, never cut to its low half.
    if (offset < INT32_MIN || offset > INT32_MAX) return -1;
    int32_t moved = SecureFs_fileSeek(f.secure, static_cast<int32_t>(offset), origin);
    if (moved < 0) return -1;
    *position = positionOf(moved);
    return moved;
  }
  int whence = whenceOf(origin);
  if (f.type != FileDescriptor_Fd || whence < 0) return -1;
  off_t moved = lseek(f.fd, offset, whence);
  if (moved < 0) return -1;
  *position = positionOf(moved);
  return moved > INT32_MAX ? INT32_MAX : static_cast<int32_t>(moved);
}

int AlienFile_truncate(alienContext* ac, int fd, const KitFilePosition* length) {
  THUMB_ASSERT(ac != NULL);
  THUMB_ASSERT(fd >= 0 && fd < ac->alienFdLength);
  const AlienFdEntry& f = ac->alienFd[fd];
  if (!length) return -1;
  int64_t bytes = offsetOf(*length);
  if (bytes < 0) return -1;
  switch (f.type) {
    case FileDescriptor_Secure:
      // The store takes a 32-bit length: a longer one is refused, never cut to its low half.
      if (bytes > UINT32_MAX) return -1;
      return SecureFs_fileTruncate(f.secure, static_cast<uint32_t>(bytes)) == 0 ? 0 : -1;
    case FileDescriptor_Fd: return ftruncate(f.fd, bytes) == 0 ? 0 : -1;
    default: return -1;
  }
}

int AlienFile_fstat(alienContext* ac, int fd, KitFileInfo* info) {
  THUMB_ASSERT(ac != NULL);
  THUMB_ASSERT(fd >= 0 && fd < ac->alienFdLength);
  const AlienFdEntry& f = ac->alienFd[fd];
  if (!info) return -1;
  switch (f.type) {
    case FileDescriptor_Secure: return secureFileInfo(f.path, info);
    case FileDescriptor_Fd: return runtimeFileInfo(f.fd, "", AT_EMPTY_PATH, info);
    default: *info = KitFileInfo(); return -1;
  }
}

void AlienFile_closeAll(alienContext* ac) {
  THUMB_ASSERT(ac != NULL);
  for (int32_t fd = 0; fd < ac->alienFdLength; ++fd) {
    AlienFdEntry* f = &ac->alienFd[fd];
    if (f->type == FileDescriptor_Secure) SecureFs_fileClose(f->secure);
    if (f->type == FileDescriptor_Fd) {
      // A file being replaced that the kit never closed is no whole file: the name keeps
      // what it had.
      if (f->replacement.folder >= 0) {
        abandonReplacement(f->fd, &f->replacement);
      } else {
        close(f->fd);
      }
    }
  }
  ac->alienFd.reset();
  ac->alienFdLength = 0;
}
