// NamedMutex: a mutex that processes share by name, as the server's start-up and its
// starter watch use it.
//
// A name lives while some process holds a handle to it: the object sits in POSIX shared
// memory, and every handle keeps a shared flock on it, so an object left behind by
// processes that all died is initialised afresh by the next create. The mutex is owned by
// a thread and may be re-entered by it; when its owner dies (thread or process) the next
// wait gets it with the result kAbandoned.
//
// Thread-safe: any thread may wait on or release a handle. Failures leave their code in
// platform::lastError().
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class NamedMutex {
 public:
  enum class WaitResult { kSignalled, kAbandoned, kTimedOut, kFailed };
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  // Creates the mutex, not owned, or opens it when some process already holds a handle
  // (lastError() is then kErrorAlreadyExists, else kErrorSuccess). A null or empty name
  // gives a mutex of this process alone. Null on failure.
  static std::unique_ptr<NamedMutex> create(const char* name);

  // Opens a mutex that some process holds a handle to; null with kErrorFileNotFound when
  // there is none, kErrorInvalidParameter for a null name.
  static std::unique_ptr<NamedMutex> open(const char* name);

  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Waits at most timeoutMs (kInfinite: no limit). The calling thread owns the mutex
  // after kSignalled or kAbandoned.
  WaitResult wait(uint32_t timeoutMs);

  // Releases one level of ownership; false with kErrorNotOwner when the caller doesn't own it.
  bool release();

  // The shared-memory object name used for a mutex name (exposed for tests).
  static std::string objectName(const std::string& name);

 private:
  struct Shared;
  NamedMutex(Shared* shared, int fd, std::string objectName);

  // The handle over the shared-memory object open at fd, which it takes over: maps the
  // object, starts a fresh mutex in it (fresh: sized anew first) or checks the one there,
  // and takes the handle's shared lock. Null on failure, fd closed and nothing mapped.
  // REQUIRES: the open guard held.
  static std::unique_ptr<NamedMutex> mapAndLock(int fd, bool fresh, std::string objectName);

  Shared* shared_;
  int fd_;                  // -1 for a mutex of this process alone
  std::string objectName_;
};

}  // namespace platform
