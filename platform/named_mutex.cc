#include "platform/named_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/last_error.h"

namespace platform {

struct NamedMutex::Shared {
  static constexpr uint32_t kMagic = 0x584d5458;  // "XTMX"
  uint32_t magic;
  pthread_mutex_t mutex;
  // The owning thread (system-wide id, 0 when free) and its re-entry depth, so that a
  // release by another thread is refused without touching the mutex.
  // REQUIRES: depth is touched only by the owner.
  std::atomic<pid_t> owner;
  uint32_t depth;
};

namespace {

constexpr size_t kMaxEncodedName = 180;

uint64_t fnv1a(const std::string& text) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

static_assert(std::atomic<pid_t>::is_always_lock_free, "owner must live in shared memory");

bool initMutex(pthread_mutex_t* mutex, bool processShared) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_setpshared(&attr, processShared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
  int rc = pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc == 0;
}

// Serialises the openers and closers of named mutexes, so that deciding whether an object
// is stale and re-initialising or removing it happen as one step. One lock serves every
// name: a lock file per name would outlive its mutex, and opens are rare.
class OpenGuard {
 public:
  OpenGuard() {
    fd_ = shm_open("/tabrix-mutex.guard", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~OpenGuard() {
    if (fd_ >= 0) close(fd_);  // drops the lock
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

void failWith(uint32_t code) { setLastError(code); }

}  // namespace

std::string NamedMutex::objectName(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string encoded;
  for (unsigned char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-';
    if (plain) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  if (encoded.size() > kMaxEncodedName) {
    char hash[17];
    snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(name)));
    encoded = encoded.substr(0, kMaxEncodedName - 17) + "~" + hash;
  }
  return "/tabrix-mutex." + encoded;
}

NamedMutex::NamedMutex(Shared* shared, int fd, std::string objectName)
    : shared_(shared), fd_(fd), objectName_(std::move(objectName)) {}

std::unique_ptr<NamedMutex> NamedMutex::create(const char* name) {
  if (name == nullptr || *name == '\0') {
    auto* shared = new Shared;
    shared->magic = Shared::kMagic;
    shared->owner = 0;
    shared->depth = 0;
    if (!initMutex(&shared->mutex, false)) {
      delete shared;
      failWith(kErrorNotEnoughMemory);
      return nullptr;
    }
    setLastError(kErrorSuccess);
    return std::unique_ptr<NamedMutex>(new NamedMutex(shared, -1, std::string()));
  }

  std::string object = objectName(name);
  OpenGuard guard;
  if (!guard.ok()) {
    failWith(errorFromErrno(errno));
    return nullptr;
  }
  int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    failWith(errorFromErrno(errno));
    return nullptr;
  }
  // Nobody holds a handle when the exclusive lock is free: whatever the object holds is
  // left from dead processes, so it starts again from a fresh mutex.
  bool exists = flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (!exists && (ftruncate(fd, 0) != 0 || ftruncate(fd, sizeof(Shared)) != 0)) {
    failWith(errorFromErrno(errno));
    close(fd);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(Shared))) {
    failWith(kErrorInvalidHandle);
    close(fd);
    return nullptr;
  }
  void* map = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    failWith(errorFromErrno(errno));
    close(fd);
    return nullptr;
  }
  auto* shared = static_cast<Shared*>(map);
  if (!exists) {
    if (!initMutex(&shared->mutex, true)) {
      munmap(map, sizeof(Shared));
      close(fd);
      failWith(kErrorNotEnoughMemory);
      return nullptr;
    }
    shared->owner = 0;
    shared->depth = 0;
    shared->magic = Shared::kMagic;
  } else if (shared->magic != Shared::kMagic) {
    munmap(map, sizeof(Shared));
    close(fd);
    failWith(kErrorInvalidHandle);
    return nullptr;
  }
  flock(fd, LOCK_SH);
  setLastError(exists ? kErrorAlreadyExists : kErrorSuccess);
  return std::unique_ptr<NamedMutex>(new NamedMutex(shared, fd, object));
}

std::unique_ptr<NamedMutex> NamedMutex::open(const char* name) {
  if (name == nullptr) {
    failWith(kErrorInvalidParameter);
    return nullptr;
  }
  if (*name == '\0') {
    failWith(kErrorFileNotFound);
    return nullptr;
  }
  std::string object = objectName(name);
  OpenGuard guard;
  if (!guard.ok()) {
    failWith(errorFromErrno(errno));
    return nullptr;
  }
  int fd = shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) {
    failWith(errorFromErrno(errno));
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {  // left behind: no process holds it
    close(fd);
    failWith(kErrorFileNotFound);
    return nullptr;
  }
  struct stat st;
  void* map = MAP_FAILED;
  if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(Shared))) {
    map = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (map == MAP_FAILED || static_cast<Shared*>(map)->magic != Shared::kMagic) {
    if (map != MAP_FAILED) munmap(map, sizeof(Shared));
    close(fd);
    failWith(kErrorInvalidHandle);
    return nullptr;
  }
  flock(fd, LOCK_SH);
  setLastError(kErrorSuccess);
  return std::unique_ptr<NamedMutex>(new NamedMutex(static_cast<Shared*>(map), fd, object));
}

NamedMutex::~NamedMutex() {
  // Ownership ends with the handle: an owned mutex left in the thread's robust list
  // would point into memory that is about to be freed or unmapped.
  while (shared_->owner.load() == gettid()) release();
  if (fd_ < 0) {
    pthread_mutex_destroy(&shared_->mutex);
    delete shared_;
    return;
  }
  OpenGuard guard;
  munmap(shared_, sizeof(Shared));
  // The last handle takes the name with it.
  if (guard.ok() && flock(fd_, LOCK_EX | LOCK_NB) == 0) shm_unlink(objectName_.c_str());
  close(fd_);
}

NamedMutex::WaitResult NamedMutex::wait(uint32_t timeoutMs) {
  int rc;
  if (timeoutMs == kInfinite) {
    rc = pthread_mutex_lock(&shared_->mutex);
  } else if (timeoutMs == 0) {
    rc = pthread_mutex_trylock(&shared_->mutex);
    if (rc == EBUSY) rc = ETIMEDOUT;
  } else {
    // The realtime clock, since sanitizers understand timedlock and not clocklock.
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    do {
      rc = pthread_mutex_timedlock(&shared_->mutex, &deadline);
    } while (rc == EINTR);
  }
  switch (rc) {
    case 0:
      if (shared_->depth++ == 0) shared_->owner = gettid();
      return WaitResult::kSignalled;
    case EOWNERDEAD:
      pthread_mutex_consistent(&shared_->mutex);
      shared_->owner = gettid();  // the dead owner's depth goes with it
      shared_->depth = 1;
      return WaitResult::kAbandoned;
    case ETIMEDOUT:
      return WaitResult::kTimedOut;
    default:
      setLastError(errorFromErrno(rc));
      return WaitResult::kFailed;
  }
}

bool NamedMutex::release() {
  if (shared_->owner.load() != gettid()) {
    setLastError(kErrorNotOwner);
    return false;
  }
  if (--shared_->depth == 0) shared_->owner = 0;
  pthread_mutex_unlock(&shared_->mutex);
  return true;
}

}  // namespace platform
