#include "thumbnailer/windows-alien/alien-thread.h"

#include <new>

#include "thumbnailer/alien-context.h"
#include "thumbnailer/assertion.h"
#include "thumbnailer/windows-alien/platform-semaphore.h"
#include "thumbnailer/windows-alien/platform-thread.h"

namespace {

constexpr uint32_t kKitStackSize = 0x100000;

// What a new kit thread needs before it first waits; it frees the block itself.
struct StartBlock {
  AlienThread* record;
  AlienThreadFunction function;
  void* argument;
  alienContext* context;
};

// The record's thread is about to end: nobody may hand it control any more.
void closeOwnSemaphore(AlienThread* record) {
  PlatformSemaphore* semaphore = record->semaphore;
  record->semaphore = nullptr;
  PlatformSemaphore_destroy(semaphore);
}

void alienThreadStart(void* raw) {
  StartBlock* block = static_cast<StartBlock*>(raw);
  AlienThread* record = block->record;
  AlienThreadFunction function = block->function;
  void* argument = block->argument;
  alienContext* ac = block->context;
  delete block;
  // The callbacks without a context argument find their document through this slot.
  PlatformThread_setValue(ac->contextKey, ac);

  PlatformSemaphore_wait(record->semaphore);
  if (record->killed) {
    closeOwnSemaphore(record);
    return;
  }
  function(argument);
  // The function returned while this thread held control: hand it to the worker, or
  // every thread of the document would wait for ever. Nothing of the record is touched
  // after the signal, since the worker may destroy it at once.
  closeOwnSemaphore(record);
  ac->currentThreadRecord = nullptr;
  if (ac->mainThreadRecord && ac->mainThreadRecord->semaphore) {
    PlatformSemaphore_signal(ac->mainThreadRecord->semaphore);
  }
}

}  // namespace

AlienThread* AlienThread_create(alienContext* ac, AlienThreadFunction function, void* argument,
                                uint32_t stackSize) {
  THUMB_ASSERT(ac != NULL);
  AlienThread* record = new (std::nothrow) AlienThread;
  if (!record) return nullptr;
  record->semaphore = PlatformSemaphore_create();
  bool ready = record->semaphore != nullptr;
  if (ready && function) {
    record->ownThread = true;
    StartBlock* block = new (std::nothrow) StartBlock{record, function, argument, ac};
    ready = block && PlatformThread_createWithStackSize(&record->thread, alienThreadStart, block,
                                                        stackSize) == 0;
    if (!ready) delete block;
  } else if (ready) {
    ready = PlatformThread_self(&record->thread) == 0;
  }
  if (!ready) {
    PlatformSemaphore_destroy(record->semaphore);
    delete record;
    return nullptr;
  }
  record->next = ac->threadList;
  ac->threadList = record;
  return record;
}

void AlienThread_switchTo(alienContext* ac, AlienThread* target) {
  THUMB_ASSERT(ac != NULL);
  THUMB_ASSERT(ac->mainThreadRecord != NULL);
  AlienThread* previous = ac->currentThreadRecord;
  ac->currentThreadRecord = target;
  PlatformSemaphore_signal(target ? target->semaphore : ac->mainThreadRecord->semaphore);

  AlienThread* waiting = previous ? previous : ac->mainThreadRecord;
  PlatformSemaphore_wait(waiting->semaphore);
  if (waiting->killed) {
    // Destroyed while it waited: end here, without going back into the kit.
    closeOwnSemaphore(waiting);
    PlatformThread_exit();
  }
}

void AlienThread_destroy(alienContext* ac, AlienThread* record) {
  THUMB_ASSERT(ac != NULL);
  THUMB_ASSERT(record != NULL);
  if (ac->threadList == record) {
    ac->threadList = record->next;
  } else {
    AlienThread* threadList = ac->threadList;
    THUMB_ASSERT(threadList != NULL);
    for (;;) {
      THUMB_ASSERT(threadList->next != NULL);
      if (threadList->next == record) break;
      threadList = threadList->next;
    }
    threadList->next = record->next;
  }

  if (record->ownThread) {
    // A thread cannot wait for its own end.
    THUMB_ASSERT(!PlatformThread_isCurrent(record->thread));
    if (record->semaphore) {
      record->killed = 1;
      PlatformSemaphore_signal(record->semaphore);
    }
    PlatformThread_join(record->thread);
  } else {
    closeOwnSemaphore(record);
    PlatformThread_close(record->thread);
    if (ac->mainThreadRecord == record) ac->mainThreadRecord = nullptr;
  }
  if (ac->currentThreadRecord == record) ac->currentThreadRecord = nullptr;
  delete record;
}

void AlienThread_destroyAll(alienContext* ac) {
  THUMB_ASSERT(ac != NULL);
  while (ac->threadList) AlienThread_destroy(ac, ac->threadList);
}

uint32_t AlienThread_stackSize(alienContext* /*ac*/) { return kKitStackSize; }

void AlienThread_setName(AlienThread* record, const char* name) {
  if (record && name) PlatformThread_setName(record->thread, name);
}
