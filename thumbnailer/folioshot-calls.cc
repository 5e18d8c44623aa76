#include "thumbnailer/folioshot-calls.h"

#include "thumbnailer/assertion.h"
#include "thumbnailer/call-wait.h"
#include "thumbnailer/windows-alien/platform-time.h"

namespace {

// What the server leaves in an output it doesn't touch.
constexpr uint32_t kUntouched = UINT32_MAX;

uint64_t milliseconds(uint32_t seconds) { return static_cast<uint64_t>(seconds) * 1000; }

void onLoadDone(alienContext* /*ac*/, void* data, int32_t result, const char* /*mime*/) {
  THUMB_ASSERT(data != NULL);
  static_cast<CallWait*>(data)->complete(result);
}

void onConvertDone(alienContext* /*ac*/, void* args, int32_t result, uint32_t /*page*/,
                   const char* /*fileName*/, int final) {
  THUMB_ASSERT(args != NULL);
  if (final) static_cast<CallWait*>(args)->complete(result);
}

// Starts one request through start(wait, handle out) and waits for its completion: the
// result the completion brings, or start's own answer when nothing was queued. The wait
// gives up with Thumb_TimedOut once timeoutMs (0: none) and the grace have passed, or
// when the document's worker is stuck in the kit past the deadline of what it holds, and
// with Thumb_Closed when the document is closed and its worker doesn't answer.
template <typename Start>
int32_t callAndWait(uint64_t timeoutMs, Start start) {
  CallWait* wait = CallWait::create();
  if (!wait) return Thumb_Failed;
  uint64_t bound = timeoutMs ? PlatformTime_tickCount64() + timeoutMs : 0;
  ThumbHandle handle = 0;
  int32_t started = start(wait, &handle);
  if (started != Thumb_Ok) {
    wait->abandon();
    return started;
  }
  StuckWorker stuck(bound);
  return wait->wait([handle, &stuck](uint64_t now) {
    int32_t worker = Thumbnailer_checkWorker(handle, now);
    return stuck.check(now, worker == Thumb_TimedOut, worker == Thumb_Closed);
  });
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
  uint64_t timeout = milliseconds(loadTimeoutSeconds);
  return callAndWait(timeout, [&](CallWait* wait, ThumbHandle* opened) {
    int32_t result = Thumbnailer_openDocument(path, timeout, onLoadDone, wait, handle);
    if (handle) *opened = *handle;
    return result;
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
  uint64_t total = milliseconds(totalTimeoutSeconds);
  return callAndWait(total, [&](CallWait* wait, ThumbHandle* converted) {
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
    c.totalTimeoutMs = total;
    c.completion = onConvertDone;
    c.completionData = wait;
    *converted = handle;
    return Thumbnailer_convert(handle, c);
  });
}

int32_t folioshot_close(ThumbHandle handle) { return Thumbnailer_closeDocument(handle); }
