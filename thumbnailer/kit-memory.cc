// The kit's allocator: blocks of the C heap, or of a memory file for blocks that other
// processes map, counted per document and capped at KIT_MEMORY_CAP (512 MiB) a document.
// The kit calls it on the document's worker or one of its kit threads, which find their
// document through the context key; kitBytes is that document's own count.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "thumbnailer/alien-context.h"
#include "thumbnailer/assertion.h"
#include "thumbnailer/context-key.h"
#include "thumbnailer/kit/document-kit.h"

namespace {

// Before each block: its size, and the memory file it lies in (-1: the heap); 16 bytes, so
// the kit's bytes keep malloc's alignment.
struct BlockHeader {
  uint64_t size;
  int32_t file;
  uint32_t unused;
};
static_assert(sizeof(BlockHeader) == 16, "a block's header is 16 bytes");

alienContext* callingDocument() {
  alienContext* ac = contextOfCallingThread();
  THUMB_ASSERT(ac != NULL);
  return ac;
}

// Summed in 64 bits: a request near 4 GiB must not wrap below the cap.
bool withinCap(alienContext* ac, uint64_t requested) { return ac->kitBytes + requested <= KIT_MEMORY_CAP; }

void* handOut(alienContext* ac, void* block, uint64_t requested, int file) {
  BlockHeader header = {requested, file, 0};
  std::memcpy(block, &header, sizeof header);
  ac->kitBytes += static_cast<uint32_t>(requested);
  return static_cast<unsigned char*>(block) + sizeof header;
}

}  // namespace

void* AlienMemory_malloc(const uint32_t* size) {
  THUMB_ASSERT(size != NULL);
  alienContext* ac = callingDocument();
  uint64_t requested = *size;
  if (!withinCap(ac, requested)) return nullptr;
  void* block = malloc(sizeof(BlockHeader) + requested);
  return block ? handOut(ac, block, requested, -1) : nullptr;
}

void* AlienMemory_mallocShared(const uint32_t* size, int* descriptor, uint32_t* offset) {
  THUMB_ASSERT(size != NULL && descriptor != NULL && offset != NULL);
  alienContext* ac = callingDocument();
  uint64_t requested = *size;
  if (!withinCap(ac, requested)) return nullptr;
  int file = memfd_create("kit-block", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (file < 0) return nullptr;
  size_t length = sizeof(BlockHeader) + requested;
  void* block = ftruncate(file, off_t(length)) == 0
                    ? mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0)
                    : MAP_FAILED;
  if (block == MAP_FAILED) {
    close(file);
    return nullptr;
  }
  *descriptor = file;
  *offset = sizeof(BlockHeader);
  return handOut(ac, block, requested, file);
}

void AlienMemory_free(void* memory) {
  if (!memory) return;
  alienContext* ac = callingDocument();
  unsigned char* block = static_cast<unsigned char*>(memory) - sizeof(BlockHeader);
  BlockHeader header;
  std::memcpy(&header, block, sizeof header);
  ac->kitBytes -= static_cast<uint32_t>(header.size);
  if (header.file < 0) return free(block);
  munmap(block, sizeof header + header.size);
  close(header.file);
}
