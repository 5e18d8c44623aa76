#pragma once

#include <cstdint>
#include <map>
#include <memory>

namespace vorx64 {

// Hands out a new opaque handle value; values are never reused in a process, so a
// stale handle can never reach another object. REQUIRES: library mutex held.
uint64_t next_handle_value();

// Live objects of one kind by handle value. The library hands the values out as
// opaque pointers and never dereferences a pointer it is given.
// REQUIRES: library mutex held for every call.
template <class T>
class HandleTable {
 public:
  uint64_t add(std::shared_ptr<T> object) {
    uint64_t handle = next_handle_value();
    objects_.emplace(handle, std::move(object));
    return handle;
  }
  std::shared_ptr<T> find(const void *pointer) const {
    auto it = objects_.find(reinterpret_cast<uintptr_t>(pointer));
    return it == objects_.end() ? nullptr : it->second;
  }
  std::shared_ptr<T> remove(const void *pointer) {
    auto it = objects_.find(reinterpret_cast<uintptr_t>(pointer));
    if (it == objects_.end())
      return nullptr;
    auto object = std::move(it->second);
    objects_.erase(it);
    return object;
  }
  size_t size() const { return objects_.size(); }

 private:
  std::map<uint64_t, std::shared_ptr<T>> objects_;
};

template <class P>
P *as_pointer(uint64_t handle) {
  return reinterpret_cast<P *>(static_cast<uintptr_t>(handle));
}

}  // namespace vorx64

