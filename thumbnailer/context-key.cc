#include "thumbnailer/context-key.h"

#include <atomic>

namespace {

// The key, with bit 32 set while one is stored (0 is a valid key number).
std::atomic<uint64_t> storedKey{0};
constexpr uint64_t kKeySet = uint64_t{1} << 32;

}  // namespace

void setContextKey(PlatformThreadKey key) { storedKey = kKeySet | key; }

void clearContextKey(PlatformThreadKey key) {
  uint64_t ours = kKeySet | key;
  storedKey.compare_exchange_strong(ours, 0);
}

alienContext* contextOfCallingThread() {
  uint64_t key = storedKey;
  if (!(key & kKeySet)) return nullptr;
  return static_cast<alienContext*>(PlatformThread_getValue(static_cast<PlatformThreadKey>(key)));
}
