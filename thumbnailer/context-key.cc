/*
 * Makes the single thread-local context key once per process and reads the calling thread's
 * document through it.
 */
#include "thumbnailer/context-key.h"

#include <atomic>
#include <mutex>

namespace {

// The key, with bit 32 set once it is made (0 is a valid key number).
std::atomic<uint64_t> storedKey{0};
// Bit 32 lies above the 32 bits the key is kept in, so a stored key of 0 still differs from "not
// made yet".
constexpr uint64_t kKeySet = uint64_t{1} << 32;

}  // namespace

int processContextKey(PlatformThreadKey* key) {
  static std::mutex making;
  // The mutex keeps racing first calls from each creating a key.
  std::lock_guard<std::mutex> lock(making);
  uint64_t stored = storedKey;
  if (!(stored & kKeySet)) {
    PlatformThreadKey made;
    if (PlatformThread_keyCreate(&made) != 0) return -1;
    stored = kKeySet | made;
    storedKey = stored;
  }
  *key = static_cast<PlatformThreadKey>(stored);
  return 0;
}

alienContext* contextOfCallingThread() {
  uint64_t key = storedKey;
  // Read without the lock: until the key is made, no thread has a context.
  if (!(key & kKeySet)) return nullptr;
  return static_cast<alienContext*>(PlatformThread_getValue(static_cast<PlatformThreadKey>(key)));
}
