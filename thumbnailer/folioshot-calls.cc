#include "thumbnailer/folioshot-calls.h"

#include "thumbnailer/assertion.h"
#include "thumbnailer/windows-alien/platform-semaphore.h"

namespace {

// One blocking call's wait; it lives in the caller's frame for the length of the call.
// The server completes every request exactly once, so no completion comes after the
// call has returned.
struct WaitRecord {
  PlatformSemaphore* semaphore = nullptr;
  int32_t result = Thumb_Failed;
};

// What the server leaves in an output it doesn't touch.
constexpr uint32_t kUntouched = UINT32_MAX;

uint64_t milliseconds(uint32_t seconds) { return static_cast<uint64_t>(seconds) * 1000; }

// The caller may return as soon as the signal lands: nothing of wait is touched after it.
void finish(WaitRecord* wait, int32_t result) {
  wait->result = result;
  PlatformSemaphore_signal(wait->semaphore);
}

void onLoadDone(alienContext* /*ac*/, void* data, int32_t result, const char* /*mime*/) {
  THUMB_ASSERT(data != NULL);
  finish(static_cast<WaitRecord*>(data), result);
}

void onConvertDone(alienContext* /*ac*/, void* args, int32_t result, uint32_t /*page*/,
                   const char* /*fileName*/, int final) {
  THUMB_ASSERT(args != NULL);
  if (final) finish(static_cast<WaitRecord*>(args), result);
}

// Starts one request through start(wait) and waits for its completion: the result
// stored by the completion, or start's own answer when nothing was queued.
template <typename Start>
int32_t callAndWait(Start start) {
  WaitRecord wait;
  wait.semaphore = PlatformSemaphore_create();
  if (!wait.semaphore) return Thumb_Failed;
  int32_t started = start(&wait);
  if (started == Thumb_Ok) PlatformSemaphore_wait(wait.semaphore);
  PlatformSemaphore_destroy(wait.semaphore);
  return started == Thumb_Ok ? wait.result : started;
}

}  // namespace

int32_t folioshot_init(int32_t slotCount, const char* fontsPath) {
  int32_t started = Thumbnailer_initialise(slotCount);
  if (started != Thumb_Ok) return started;
  Thumbnailer_setFonts(fontsPath, 0);
  return Thumb_Ok;
}

void folioshot_shutdown() { Thumbnailer_shutdown(); }

int32_t folioshot_load(const char* path, ThumbHandle* handle, uint32_t loadTimeoutSeconds) {
  return callAndWait([&](WaitRecord* wait) {
    return Thumbnailer_openDocument(path, milliseconds(loadTimeoutSeconds), onLoadDone, wait, handle);
  });
}

int32_t folioshot_pageCount(ThumbHandle handle, int32_t* count) {
  if (!count) return Thumb_Failed;
  // The kit counts pages in 32 signed bits: this value is never a count.
  uint32_t pages = kUntouched;
  int32_t result = Thumbnailer_getPageCount(handle, &pages);
  if (pages != kUntouched) *count = static_cast<int32_t>(pages);
  return result;
}

int32_t folioshot_pageDimension(ThumbHandle handle, int32_t page, int32_t dpi, int32_t* width,
                                int32_t* height) {
  if (!width || !height) return Thumb_Failed;
  uint32_t pageWidth = kUntouched, pageHeight = kUntouched;
  // Negative values become numbers past every page and every dpi, which are refused.
  int32_t result = Thumbnailer_getPageDimension(handle, static_cast<uint32_t>(page), static_cast<uint32_t>(dpi),
                                                &pageWidth, &pageHeight);
  if (result != Thumb_Ok && pageWidth == kUntouched) return result;  // a refused handle
  if (result == Thumb_Ok && (pageWidth > INT32_MAX || pageHeight > INT32_MAX)) {
    result = Thumb_Failed;
    pageWidth = pageHeight = 0;
  }
  *width = static_cast<int32_t>(pageWidth);
  *height = static_cast<int32_t>(pageHeight);
  return result;
}

int32_t folioshot_convert(ThumbHandle handle, int32_t dpi, int32_t start, int32_t end, const char* destination,
                          uint32_t pageTimeoutSeconds, uint32_t totalTimeoutSeconds) {
  return callAndWait([&](WaitRecord* wait) {
    ThumbConversion c;
    c.maxWidth = kFolioshotMaxSide;
    c.maxHeight = kFolioshotMaxSide;
    c.dpi = static_cast<uint32_t>(dpi);
    c.formatIndex = KitFormat_Png;
    c.renderFlag = 0;
    c.start = static_cast<uint32_t>(start);
    // A negative end is past every page: the server makes it the last page.
    c.end = static_cast<uint32_t>(end);
    c.destination = destination;
    c.pageTimeoutMs = milliseconds(pageTimeoutSeconds);
    c.totalTimeoutMs = milliseconds(totalTimeoutSeconds);
    c.completion = onConvertDone;
    c.completionData = wait;
    return Thumbnailer_convert(handle, c);
  });
}

int32_t folioshot_close(ThumbHandle handle) { return Thumbnailer_closeDocument(handle); }
