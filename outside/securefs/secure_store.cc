/*
 * Holds the process-wide state behind the securefs calls: a root and backing folder, plus a table
 * of open descriptors keyed by handle. Every path lookup runs under the one mutex and first loads
 * the configuration from the environment, unless some configure call has already run. relativeName
 * turns an absolute path into its name under the root, and backingPath joins that name to the
 * backing folder. Each descriptor sits in a shared OpenFile that closes when its last holder lets
 * go.
 */
#include "secure_store.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace securefs {

OpenFile::~OpenFile() { ::close(fd); }

SecureStore& SecureStore::instance() {
  static SecureStore store;
  return store;
}

bool SecureStore::configure(const char* root, const char* backing) {
  std::lock_guard<std::mutex> lock(mutex_);
  return configureLocked(root, backing);
}

bool SecureStore::configureLocked(const char* root, const char* backing) {
  // configured_ is set and both paths are cleared before any check, so a failed configure leaves a
  // store that claims nothing and never falls back to the environment.
  configured_ = true;
  root_.clear();
  backing_.clear();
  if (!root || !*root) return true;
  fs::path rootPath = fs::path(root).lexically_normal();
  if (!rootPath.is_absolute()) return false;
  // For example, "/data/" keeps an empty filename and becomes "/data", so the default backing
  // folder is "/data.store".
  if (!rootPath.has_filename()) rootPath = rootPath.parent_path();  // a trailing "/"
  fs::path backingPath = backing && *backing ? fs::path(backing) : fs::path(rootPath.string() + ".store");
  std::error_code error;
  fs::create_directories(backingPath, error);
  if (error || !fs::is_directory(backingPath, error)) return false;
  root_ = rootPath.string();
  // A relative backing folder is resolved against the working directory at configure time.
  backing_ = fs::absolute(backingPath, error).lexically_normal().string();
  return !error;
}

void SecureStore::configureFromEnvironmentOnce() {
  if (configured_) return;
  const char* root = getenv("SECUREFS_ROOT");
  configureLocked(root, getenv("SECUREFS_BACKING"));
}

std::optional<std::string> SecureStore::relativeName(const char* path) {
  configureFromEnvironmentOnce();
  if (!path || root_.empty()) return std::nullopt;
  fs::path normal = fs::path(path).lexically_normal();
  if (!normal.is_absolute()) return std::nullopt;
  fs::path relative = normal.lexically_relative(root_);
  // Lexically normal and absolute, the path lies under the root exactly when the way
  // from the root to it doesn't begin with "..".
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  std::string name = relative.string();
  // The root itself comes out as "."; its empty name maps to the backing folder.
  if (name == ".") return std::string();
  if (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

std::optional<std::string> SecureStore::backingPath(const char* path) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<std::string> name = relativeName(path);
  if (!name) return std::nullopt;
  return name->empty() ? backing_ : backing_ + "/" + *name;
}

bool SecureStore::isRoot(const char* path) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<std::string> name = relativeName(path);
  return name && name->empty();
}

uint64_t SecureStore::addFile(int fd) {
  auto file = std::make_shared<OpenFile>(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  // Handles start at 1 and only increase, so 0 never names a file and a closed handle is never
  // handed out again.
  uint64_t handle = nextHandle_++;
  files_.emplace(handle, std::move(file));
  return handle;
}

std::shared_ptr<OpenFile> SecureStore::file(uint64_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = files_.find(handle);
  return found == files_.end() ? nullptr : found->second;
}

bool SecureStore::removeFile(uint64_t handle) {
  // Declared outside the lock so the OpenFile is released after the lock is.
  std::shared_ptr<OpenFile> file;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = files_.find(handle);
    if (found == files_.end()) return false;
    file = std::move(found->second);
    files_.erase(found);
  }
  return true;  // the descriptor closes with its last user, outside the lock
}

}  // namespace securefs
