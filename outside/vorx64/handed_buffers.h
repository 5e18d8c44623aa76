#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "call_gate.h"
#include "library_state.h"
#include "vorx64.h"

namespace vorx64 {

// Copies of stored bytes that one family of calls hands out for a caller to read
// in place until it gives them back. Each has a release handle (an opaque value
// never reused, so a stale or foreign one is refused) and its data pointer; the
// family takes a buffer back by whichever of the two its release call is given,
// and never one that another family handed out. Every buffer counts towards the
// library's live buffers. A family keeps its instance for the life of the process.
// REQUIRES: library mutex held.
class HandedBuffers {
 public:
  struct Handed {
    char* data;
    void* release;
  };

  // A new buffer holding bytes, with room for at least capacity bytes (the rest
  // zeroed), so a caller told a longer length still reads only the buffer.
  Handed hand_out(const std::string& bytes, int32_t capacity);
  // Takes back the buffer of a release handle, or of a data pointer; false when
  // no live buffer has it.
  bool take_back(const void* release);
  bool take_back_data(const void* data);

 private:
  std::map<uint64_t, std::unique_ptr<std::string>> by_handle_;
  std::map<const void*, uint64_t> by_data_;
};

// The release call of a family: takes back, under the library mutex, the buffer
// that take_back (a call on the family's buffers) names; VORX_EINVAL when it names
// none.
template <class TakeBack>
int release_call(const char* function, TakeBack take_back) {
  return gated(function, "", [&] {
    std::lock_guard<std::mutex> lock(library().mutex);
    return take_back() ? VORX_OK : VORX_EINVAL;
  });
}

}  // namespace vorx64
