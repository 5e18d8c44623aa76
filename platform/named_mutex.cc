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

#include "platform/descriptor.h"
#include "platform/last_error.h"

namespace platform {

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


}  // namespace

struct NamedMutex::Shared {
  static constexpr uint32_t kMagic = 0x584d5458;  // "XTMX"
  uint32_t magic;
  pthread_mutex_t mutex;
  // The owning thread (system-wide id, 0 when free) and its re-entry depth, so that a
  // release by another thread is refused without touching the mutex.
  // REQUIRES: depth is touched only by the owner.
  std::atomic<pid_t> owner;
  uint32_t depth;

  // Makes a fresh mutex here, owned by nobody; false when the system can't make one.
  bool start(bool processShared) {
    if (!initMutex(&mutex, processShared)) return false;
    owner = 0;
    depth = 0;
    magic = kMagic;
    return true;
  }
};

static_assert(std::atomic<pid_t>::is_always_lock_free, "owner must live in shared memory");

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
    std::unique_ptr<Shared> shared(new Shared);
    if (!shared->start(false)) {
      setLastError(kErrorNotEnoughMemory);
      return nullptr;
    }
    setLastError(kErrorSuccess);
    return std::unique_ptr<NamedMutex>(new NamedMutex(shared.release(), -1, std::string()));
  }

  std::string object = objectName(name);
  OpenGuard guard;
  if (!guard.ok()) {
    setLastErrorFromErrno();
    return nullptr;
  }
  Descriptor fd(shm_open(object.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    setLastErrorFromErrno();
    return nullptr;
  }
  // Nobody holds a handle when the exclusive lock is free: whatever the object holds is
  // left from dead processes, so it starts again from a fresh mutex.
  bool exists = flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
  std::unique_ptr<NamedMutex> mutex = mapAndLock(fd.release(), !exists, std::move(object));
  if (mutex) setLastError(exists ? kErrorAlreadyExists : kErrorSuccess);
  return mutex;
}

std::unique_ptr<NamedMutex> NamedMutex::open(const char* name) {
  if (name == nullptr) {
    setLastError(kErrorInvalidParameter);
    return nullptr;
  }
  if (*name == '\0') {
    setLastError(kErrorFileNotFound);
    return nullptr;
  }
  std::string object = objectName(name);
  OpenGuard guard;
  if (!guard.ok()) {
    setLastErrorFromErrno();
    return nullptr;
  }
  Descriptor fd(shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0));
  if (fd.get() < 0) {
    setLastErrorFromErrno();
    return nullptr;
  }
  if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {  // left behind: no process holds it
    setLastError(kErrorFileNotFound);
    return nullptr;
  }
  std::unique_ptr<NamedMutex> mutex = mapAndLock(fd.release(), false, std::move(object));
  if (mutex) setLastError(kErrorSuccess);
  return mutex;
}

std::unique_ptr<NamedMutex> NamedMutex::mapAndLock(int objectFd, bool fresh, std::string object) {
  Descriptor fd(objectFd);
  if (fresh && (ftruncate(fd.get(), 0) != 0 || ftruncate(fd.get(), sizeof(Shared)) != 0)) {
    setLastErrorFromErrno();
    return nullptr;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || st.st_size < static_cast<off_t>(sizeof(Shared))) {
    setLastError(kErrorInvalidHandle);
    return nullptr;
  }
  void* map = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (map == MAP_FAILED) {
    setLastErrorFromErrno();
    return nullptr;
  }
  auto unmap = [](Shared* shared) { munmap(shared, sizeof(Shared)); };
  std::unique_ptr<Shared, decltype(unmap)> shared(static_cast<Shared*>(map), unmap);
  if (fresh && !shared->start(true)) {
    setLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  if (!fresh && shared->magic != Shared::kMagic) {
    setLastError(kErrorInvalidHandle);
    return nullptr;
  }
  flock(fd.get(), LOCK_SH);
  return std::unique_ptr<NamedMutex>(new NamedMutex(shared.release(), fd.release(), std::move(object)));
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
      setLastErrorFromErrno(rc);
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
