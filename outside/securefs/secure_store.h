// SecureStore: the state behind the securefs functions: where the store's root and
// backing folder are, and its open files.
//
// One instance per process (instance()), configured from the environment at first use
// unless configure() came first. Thread-safe: the configuration and the table of open
// files are guarded by one mutex; reads and writes run outside it on the file's own
// descriptor, which stays open while any call uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace securefs {

// One open file of the store: its descriptor, closed with the last user.
struct OpenFile {
  explicit OpenFile(int fd) : fd(fd) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  const int fd;
};

class SecureStore {
 public:
  static SecureStore& instance();

  // False for a root that is not absolute or a backing folder that can't be made; the
  // store then claims nothing.
  bool configure(const char* root, const char* backing);

  // The backing path of a path the store claims, or nothing. The root maps to the
  // backing folder itself.
  std::optional<std::string> backingPath(const char* path);
  bool isRoot(const char* path);

  uint64_t addFile(int fd);
  std::shared_ptr<OpenFile> file(uint64_t handle);
  // False for a handle that is not open.
  bool removeFile(uint64_t handle);

 private:
  SecureStore() = default;
  // REQUIRES: mutex_ held.
  bool configureLocked(const char* root, const char* backing);
  // REQUIRES: mutex_ held.
  void configureFromEnvironmentOnce();
  // REQUIRES: mutex_ held.
  std::optional<std::string> relativeName(const char* path);

  std::mutex mutex_;
  bool configured_ = false;           // REQUIRES: mutex_ held
  std::string root_;                  // REQUIRES: mutex_ held; empty: claims nothing
  std::string backing_;               // REQUIRES: mutex_ held
  uint64_t nextHandle_ = 1;           // REQUIRES: mutex_ held
  std::unordered_map<uint64_t, std::shared_ptr<OpenFile>> files_;  // REQUIRES: mutex_ held
};

}  // namespace securefs
