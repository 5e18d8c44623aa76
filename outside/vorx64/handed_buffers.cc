/*
 * Keeps each handed-out buffer as an owned string, indexed both by its release handle and by its
 * data pointer, so that either one can take it back; each hand_out and successful take_back moves
 * library().live_buffers by one.
 */
#include "handed_buffers.h"

#include <algorithm>

#include "handle_table.h"
#include "library_state.h"

namespace vorx64 {

HandedBuffers::Handed HandedBuffers::hand_out(const std::string& bytes, int32_t capacity) {
  auto copy = std::make_unique<std::string>(bytes);
  // Zero-padded up to capacity, never cut below the data's length.
  if (capacity > 0 && static_cast<size_t>(capacity) > copy->size()) copy->resize(capacity, '\0');
  char* data = copy->data();  // distinct for every buffer, the empty ones included
  uint64_t handle = next_handle_value();
  by_data_[data] = handle;
  by_handle_[handle] = std::move(copy);
  library().live_buffers++;
  return {data, as_pointer<void>(handle)};
}

bool HandedBuffers::take_back(const void* release) {
  auto it = by_handle_.find(reinterpret_cast<uintptr_t>(release));
  if (it == by_handle_.end()) return false;
  by_data_.erase(it->second->data());
  by_handle_.erase(it);
  library().live_buffers--;
  return true;
}

// Looks up the handle by the data pointer and releases through take_back.
bool HandedBuffers::take_back_data(const void* data) {
  auto it = by_data_.find(data);
  return it != by_data_.end() && take_back(as_pointer<void>(it->second));
}

}  // namespace vorx64
