// The kit's allocator: blocks of the C heap, counted per document and capped at 512 MiB a
// document. The kit calls it on the document's worker or one of its kit threads, which
// find their document through the context key; kitBytes is that document's own count.
#include <stdlib.h>

#include <cstdint>

#include "thumbnailer/alien-context.h"
#include "thumbnailer/assertion.h"
#include "thumbnailer/context-key.h"
#include "thumbnailer/kit/document-kit.h"

namespace {

constexpr uint64_t kKitBytesCap = 0x20000000;  // 512 MiB
// Before each block: its size, padded so the kit's bytes keep malloc's alignment.
constexpr size_t kHeaderSize = 16;

alienContext* callingDocument() {
  alienContext* ac = contextOfCallingThread();
  THUMB_ASSERT(ac != NULL);
  return ac;
}

}  // namespace

void* AlienMemory_malloc(const uint32_t* size) {
  THUMB_ASSERT(size != NULL);
  alienContext* ac = callingDocument();
  uint64_t requested = *size;
  // Summed in 64 bits: a request near 4 GiB must not wrap below the cap.
  if (ac->kitBytes + requested > kKitBytesCap) return nullptr;
  unsigned char* block = static_cast<unsigned char*>(malloc(kHeaderSize + requested));
  if (!block) return nullptr;
  *reinterpret_cast<uint64_t*>(block) = requested;
  ac->kitBytes += static_cast<uint32_t>(requested);
  return block + kHeaderSize;
}

void AlienMemory_free(void* memory) {
  if (!memory) return;
  alienContext* ac = callingDocument();
  unsigned char* block = static_cast<unsigned char*>(memory) - kHeaderSize;
  ac->kitBytes -= static_cast<uint32_t>(*reinterpret_cast<uint64_t*>(block));
  free(block);
}
